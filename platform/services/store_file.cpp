#include "store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace platform::store {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status fsync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open folder " + dir + ": " + errno_text(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return make_error("cannot flush folder " + dir + ": " + errno_text(err));
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(errno_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// "<path>.corrupt-20250102T030405", with "-2", "-3", … when taken.
std::string aside_name(const std::string& path) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string base = path + ".corrupt-" + stamp;
  std::string candidate = base;
  for (int i = 2; ::access(candidate.c_str(), F_OK) == 0; ++i) candidate = base + "-" + std::to_string(i);
  return candidate;
}

}  // namespace

Status validate_store_name(std::string_view name) {
  auto refuse = [&](const char* why) {
    return make_error("invalid store path \"" + std::string(name) + "\": " + why);
  };
  if (name.empty()) return refuse("it is empty");
  if (name.front() == '.') return refuse("it must not start with \".\"");
  if (name.find("..") != std::string_view::npos) return refuse("it must not contain \"..\"");
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return refuse("it must be a bare file name, without folders");
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refuse("it contains a control character");
  if (name.size() > 255) return refuse("it is too long");
  return {};
}

static Result<std::string> read_whole(const std::string& path, bool& missing) {
  missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) missing = true;
    return make_error("cannot read " + path + ": " + errno_text(errno));
  }
  std::string text;
  char buf[1 << 14];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = errno;
      ::close(fd);
      return make_error("cannot read " + path + ": " + errno_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

Result<LoadedFile> load_store_file(const std::string& path) {
  bool missing = false;
  auto text = read_whole(path, missing);
  if (!text) {
    if (missing) return LoadedFile{};
    return text.error();
  }
  LoadedFile out;
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) {
    out.data = std::move(parsed);
    return out;
  }
  // Keep the damaged file for inspection and start empty.
  std::string aside = aside_name(path);
  if (std::rename(path.c_str(), aside.c_str()) != 0)
    return make_error(path + " is not a JSON object and could not be set aside: " + errno_text(errno));
  out.set_aside = aside;
  return out;
}

Result<TempFile> create_temp_beside(const std::string& target, mode_t mode) {
  std::string tmpl = folder_of(target) + "/." + base_of(target) + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return make_error("cannot create a file beside " + target + ": " + errno_text(errno));
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return make_error("cannot set the mode of " + tmpl + ": " + errno_text(err));
  }
  return TempFile{fd, tmpl};
}

void discard_temp(TempFile& temp) {
  if (temp.fd >= 0) ::close(temp.fd);
  if (!temp.path.empty()) ::unlink(temp.path.c_str());
  temp.fd = -1;
  temp.path.clear();
}

Status commit_temp(TempFile& temp, const std::string& target) {
  if (::fsync(temp.fd) != 0) {
    auto err = errno;
    discard_temp(temp);
    return make_error("cannot flush " + target + ": " + errno_text(err));
  }
  int rc = ::close(temp.fd);
  temp.fd = -1;
  if (rc != 0 || std::rename(temp.path.c_str(), target.c_str()) != 0) {
    auto err = errno;
    discard_temp(temp);
    return make_error("cannot replace " + target + ": " + errno_text(err));
  }
  temp.path.clear();
  return fsync_dir(folder_of(target));
}

Status write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
  auto temp = create_temp_beside(path, mode);
  if (!temp) return temp.error();
  if (auto s = write_all(temp->fd, bytes); !s) {
    discard_temp(*temp);
    return make_error("cannot write " + path + ": " + s.error().message);
  }
  return commit_temp(*temp, path);
}

Status ensure_dir(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  std::filesystem::path p(path);
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto s = ensure_dir(p.parent_path().string()); !s) return s;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot create folder " + path + ": " + errno_text(errno));
  return {};
}

}  // namespace platform::store
