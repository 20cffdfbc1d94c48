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

Status StoreResource::reload() {
  auto loaded = load_store_file(path_);
  if (!loaded) return loaded.error();
  if (loaded->set_aside)
    std::fprintf(stderr, "store: %s was not a JSON object; kept as %s, starting empty\n", path_.c_str(),
                 loaded->set_aside->c_str());
  with_data([&](nlohmann::json& d) { d = std::move(loaded->data); });
  return {};
}

}  // namespace platform::store
