// One loaded store: its JSON object, its file, and its automatic-saving delay.
// Safe to use from several threads. The file holds the object as compact JSON
// (store_file_text) followed by a line break.
#pragma once

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::store {

// The text a store file holds for `data`: compact JSON and a line break.
std::string store_file_text(const nlohmann::json& data);

class StoreResource {
 public:
  StoreResource(int rid, std::string path, std::optional<std::chrono::milliseconds> auto_save,
                nlohmann::json data);

  int rid() const { return rid_; }
  const std::string& path() const { return path_; }
  std::optional<std::chrono::milliseconds> auto_save() const { return auto_save_; }

  // Runs `fn` on the data under the store's lock; returns what `fn` returns.
  template <class F>
  auto with_data(F&& fn) {
    std::lock_guard<std::mutex> lock(mu_);
    return fn(data_);
  }

  // Sets `key` to `value` unless the file would then be larger than `max_file_bytes`
  // (what a later load reads): then nothing changes and the call fails.
  Status set(const std::string& key, nlohmann::json value, std::size_t max_file_bytes);

  // Writes the current data to the file, atomically. Concurrent saves are
  // serialised, and each writes the data as it is when its turn comes, so the
  // last save to finish always carries the latest data.
  Status save();

  // Replaces the data by the file's content (a damaged file is set aside).
  Status reload();

 private:
  const int rid_;
  const std::string path_;
  const std::optional<std::chrono::milliseconds> auto_save_;
  std::mutex mu_;        // guards data_
  std::mutex write_mu_;  // one save at a time
  nlohmann::json data_;
};

}  // namespace platform::store
