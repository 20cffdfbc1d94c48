// Starting the desktop's handlers for URLs and files, without a shell.
#include <gio/gio.h>
#include <sys/stat.h>

#include "notification_bus.h"
#include "opener.h"
#include "own_environment.h"

namespace platform::opener {

// The pointers in cargv borrow the strings of argv, which outlive the call, so nothing is copied.
// The null added after the last one is how g_spawn_async finds the end of the list.
Status spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return make_error("nothing to start");
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  GError* err = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the child is reaped for us; each argument
  // reaches the program as it stands. It gets the environment without the console's own
  // web-engine settings.
  auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  gchar** env = environment::for_children();
  const bool started = g_spawn_async(nullptr, cargv.data(), env, flags, nullptr, nullptr, nullptr, &err);
  g_strfreev(env);
  // A program that is not on PATH fails here, with the reason in err. Once it has started, its
  // exit code is not seen, so success means "started", not "worked".
  if (!started) {
    std::string why = err ? err->message : "unknown error";
    g_clear_error(&err);
    return make_error("cannot start " + argv[0] + ": " + why);
  }
  return {};
}

Status open_with_default_handler(const std::string& url) {
  GError* err = nullptr;
  GAppLaunchContext* context = g_app_launch_context_new();
  environment::strip_own(context);
  const bool launched = g_app_info_launch_default_for_uri(url.c_str(), context, &err);
  g_object_unref(context);
  if (launched) return {};
  // Why the first attempt failed is dropped; the caller gets the outcome of the xdg-open fallback
  // instead.
  g_clear_error(&err);
  return spawn_detached({"xdg-open", url});
}

Result<std::string> item_uri(const std::string& path) {
  if (path.empty() || path[0] != '/') return make_error("the path to reveal must be absolute");
  // A std::string can hold a NUL byte, but c_str() readers stop at it: "/tmp/a\0b" would be looked
  // up as "/tmp/a".
  if (path.find('\0') != std::string::npos) return make_error("the path to reveal is not a valid path");
  struct stat st {};
  // lstat looks at the item itself, so a symlink whose target is gone still counts as existing.
  if (::lstat(path.c_str(), &st) != 0) return make_error("nothing exists at the path to reveal");
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    g_clear_error(&err);
    return make_error("the path to reveal is not a valid path");
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

std::string folder_uri(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  // Fails for a relative path: "a.txt" has the folder ".", which has no file URI, so the result is
  // the root folder.
  gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
  std::string out = uri ? uri : "file:///";
  g_free(uri);
  g_free(dir);
  return out;
}

Status show_in_file_manager(const std::string& uri) {
  dbus::SessionBus bus;
  // The null ends the array for the "^as" format; the list sent holds one URI.
  const gchar* uris[] = {uri.c_str(), nullptr};
  auto reply = bus.call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                        nullptr, kFileManagerTimeoutMs);
  if (!reply) return make_error("the file manager did not answer: " + reply.error().message);
  return {};
}

}  // namespace platform::opener
