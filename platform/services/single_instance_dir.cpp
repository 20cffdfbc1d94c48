// The private per-user folder that holds the instance socket and its lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "single_instance.h"

namespace platform::single_instance {
namespace {

std::string errno_text() { return std::strerror(errno); }

// A name that is one path component and cannot climb out of its parent.
bool safe_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

Status ensure_private_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error("cannot create the folder " + path + ": " + errno_text());
  }
  // Open without following a symlink, then check what we really opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return make_error("the folder " + path + " is not a plain folder: " + errno_text());
  struct stat st {};
  Status result;
  if (::fstat(fd, &st) != 0) {
    result = make_error("cannot inspect the folder " + path + ": " + errno_text());
  } else if (!S_ISDIR(st.st_mode)) {
    result = make_error("the folder " + path + " is not a folder");
  } else if (st.st_uid != ::getuid()) {
    result = make_error("the folder " + path + " belongs to another user");
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    result = make_error("cannot make the folder " + path + " private: " + errno_text());
  }
  ::close(fd);
  return result;
}

Result<std::string> instance_dir(const std::string& identifier) {
  if (!safe_component(identifier))
    return make_error("the application identifier is not usable as a folder name");
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    base = runtime;
  } else {
    // No runtime folder from the session: a folder of our own under /tmp,
    // checked like any other so another user cannot prepare it for us.
    base = "/tmp/nemla-runtime-" + std::to_string(::getuid());
    if (auto st = ensure_private_dir(base); !st) return st.error();
  }
  std::string dir = base + "/" + identifier;
  if (auto st = ensure_private_dir(dir); !st) return st.error();
  return dir;
}

}  // namespace platform::single_instance
