/*
 * Changes, saves and reloads a store's JSON object. A change is tried in memory and undone when
 * the resulting file text is too long. A save makes the text under the data lock but writes it
 * holding just the write lock, so readers do not wait for the disk.
 */
#include "store_resource.h"

#include <cstdio>

#include "store_file.h"

namespace platform::store {

StoreResource::StoreResource(int rid, std::string path, std::optional<std::chrono::milliseconds> auto_save,
                             nlohmann::json data)
    : rid_(rid), path_(std::move(path)), auto_save_(auto_save), data_(std::move(data)) {}

std::string store_file_text(const nlohmann::json& data) {
  // Bytes in a string that are not UTF-8 come out as U+FFFD; the default handling would throw.
  return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + '\n';
}

Status StoreResource::set(const std::string& key, nlohmann::json value, std::size_t max_file_bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = data_.find(key);
  std::optional<nlohmann::json> before;
  // Moving leaves null in the slot, so a refused change has to put this value back.
  if (it != data_.end()) before = std::move(*it);
  data_[key] = std::move(value);
  // Measures the whole store with its line break: {"a":1} counts 8 bytes.
  const std::size_t bytes = store_file_text(data_).size();
  if (bytes <= max_file_bytes) return {};
  if (before)
    data_[key] = std::move(*before);
  else
    data_.erase(key);
  return make_error("the value of \"" + key + "\" is too large: the store file would hold " +
                    std::to_string(bytes) + " bytes, more than the " + std::to_string(max_file_bytes) +
                    " it may hold; nothing was changed");
}

Status StoreResource::save() {
  std::lock_guard<std::mutex> write_lock(write_mu_);
  const std::string text = with_data([](const nlohmann::json& d) { return store_file_text(d); });
  return write_file_atomically(path_, text, 0600);
}

void report_load(const std::string& path, const LoadedFile& loaded) {
  if (loaded.set_aside)
    std::fprintf(stderr, "store: %s could not be read as a store; kept as %s, starting empty\n", path.c_str(),
                 loaded.set_aside->c_str());
  if (loaded.repaired)
    std::fprintf(stderr, "store: %s held bytes that are not UTF-8; they read as U+FFFD\n", path.c_str());
}

Status StoreResource::reload() {
  auto loaded = load_store_file(path_);
  if (!loaded) return loaded.error();
  report_load(path_, *loaded);
  // Reached after a successful load, so a failed one leaves the data in memory as it was.
  with_data([&](nlohmann::json& d) { d = std::move(loaded->data); });
  return {};
}

}  // namespace platform::store
