// One loaded store: its JSON object, its file, and its automatic-saving delay.
// Safe to use from several threads.
#pragma once

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::store {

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
