// A hand-made asset table for the look-up tests: files compressed here with brotli,
// plus bodies that are deliberately broken.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/config.h"

namespace nemla_test {

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

inline std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& in, int quality = 11) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(), &size,
                             out.data()))
    return {};
  out.resize(size);
  return out;
}

class TestTable {
 public:
  // Adds a file whose body is the brotli stream of `content`.
  void add(const std::string& path, const std::string& content) { add_raw(path, brotli(bytes_of(content))); }
  // Adds a body as it stands (a broken stream, for instance).
  void add_raw(const std::string& path, std::vector<std::uint8_t> body) {
    paths_.push_back(path);
    bodies_.push_back(std::move(body));
  }
  platform::AssetTable table() {
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i)
      entries_.push_back({paths_[i].c_str(), bodies_[i].data(), bodies_[i].size()});
    platform::AssetTable t;
    t.entries = entries_.data();
    t.count = entries_.size();
    return t;
  }

 private:
  std::deque<std::string> paths_;  // deque: c_str() stays valid as entries are added
  std::deque<std::vector<std::uint8_t>> bodies_;
  std::vector<platform::AssetEntry> entries_;
};

}  // namespace nemla_test
