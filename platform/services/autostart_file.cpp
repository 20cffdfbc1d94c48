// Where the autostart entry lives, and reading and writing it.
#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "autostart.h"

namespace platform::autostart {
namespace {

// Finds the entry's place under the user's configuration folder and reads or replaces the file
// there. entry_path builds on autostart_dir, which falls back to home_dir, and its result is the
// path that write_atomically and entry_enabled take. The environment is read again on every call,
// so nothing is cached between them.
std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // pw_dir points into buf, so it must be copied into the returned string before this function
  // ends.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/";
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::string autostart_dir() {
  // Only an absolute XDG_CONFIG_HOME counts; a relative one is ignored.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base = (config && config[0] == '/') ? std::string(config) : home_dir() + "/.config";
  return base + "/autostart";
}

Result<std::string> entry_path(const std::string& identifier) {
  // The identifier becomes a file name, so a slash or a dot name that could lead out of the folder
  // is refused.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string::npos) {
    return make_error("the application identifier is not usable as a file name");
  }
  return autostart_dir() + "/" + identifier + ".desktop";
}

Result<std::string> program_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path silently and adds no terminator. A full buffer may therefore be a
  // cut path and is refused: 4095 bytes is the longest accepted.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size())
    return make_error("cannot find the program's own path");
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

Status write_atomically(const std::string& path, const std::string& text) {
  gchar* dir = g_path_get_dirname(path.c_str());
  std::string folder = dir;
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
    return make_error("cannot create " + folder + ": " + errno_text());
  // The temporary file sits beside the target because rename replaces atomically only within one
  // file system.
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return make_error("cannot write in " + folder + ": " + errno_text());
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A signal before any byte was written is retried; a short write just advances done and the
    // loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  std::string why = ok ? "" : errno_text();
  // mkstemp creates the file with mode 0600, so it is widened here. The fsync puts the contents on
  // disk before the rename makes them visible under the final name.
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  if (why.empty() && !ok) why = errno_text();
  // close comes first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false, why = errno_text();
  if (!ok) {
    ::unlink(tmp.c_str());
    return make_error("cannot write " + path + ": " + why);
  }
  return {};
}

bool entry_enabled(const std::string& path) {
  GKeyFile* kf = g_key_file_new();
  bool enabled = false;
  if (g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    const char* group = G_KEY_FILE_DESKTOP_GROUP;
    GError* err = nullptr;
    bool hidden = g_key_file_get_boolean(kf, group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &err);
    // GLib needs the error pointer to be null before it is passed again.
    g_clear_error(&err);
    // A missing key also reads as false, so its presence is tested first; otherwise an entry
    // without this key would count as switched off.
    bool switched_off = g_key_file_has_key(kf, group, "X-GNOME-Autostart-enabled", nullptr) &&
                        !g_key_file_get_boolean(kf, group, "X-GNOME-Autostart-enabled", &err);
    g_clear_error(&err);
    enabled = g_key_file_has_group(kf, group) && !hidden && !switched_off;
  }
  g_key_file_free(kf);
  return enabled;
}

}  // namespace platform::autostart
