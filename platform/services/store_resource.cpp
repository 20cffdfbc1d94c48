#include "store_resource.h"

#include <cstdio>

#include "store_file.h"

namespace platform::store {

StoreResource::StoreResource(int rid, std::string path, std::optional<std::chrono::milliseconds> auto_save,
                             nlohmann::json data)
    : rid_(rid), path_(std::move(path)), auto_save_(auto_save), data_(std::move(data)) {}

Status StoreResource::save() {
  std::lock_guard<std::mutex> write_lock(write_mu_);
  std::string text = with_data([](const nlohmann::json& d) {
    return d.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  });
  text += '\n';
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
  with_data([&](nlohmann::json& d) { d = std::move(loaded->data); });
  return {};
}

}  // namespace platform::store
