/*
 * Loads and replaces store files so that a crash or a damaged file does not silently cost the user
 * data. Loading reads a bounded regular file, repairs its encoding and parses it; content that is
 * no usable JSON object is renamed to a stamped copy, of which a limited number stay. Writing goes
 * through a temporary file in the target's folder: create it, fill it, then commit it by flushing
 * and renaming, or discard it. Whoever creates a temporary file must end it with one of those two
 * calls.
 */
#include "store_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <vector>

#include "platform/ipc.h"

namespace platform::store {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The result can be opened as a folder in each case: "a.json" gives ".", "/a.json" gives "/" and
// "/d/a.json" gives "/d".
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

// Makes a rename in `dir` durable: the new directory entry is data of the folder, so flushing the
// file alone does not cover it.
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
    // A write may take fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// "<path>.corrupt-20250102T030405.123456789Z", with "-2", "-3", … when taken.
// The stamp is fine enough that names sort in the order the copies were made.
std::string aside_name(const std::string& path) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  ::gmtime_r(&now.tv_sec, &tm);
  char stamp[48];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
  std::snprintf(stamp + n, sizeof stamp - n, ".%09ldZ", static_cast<long>(now.tv_nsec));
  std::string base = path + ".corrupt-" + stamp;
  std::string candidate = base;
  for (int i = 2; ::access(candidate.c_str(), F_OK) == 0; ++i) candidate = base + "-" + std::to_string(i);
  return candidate;
}

}  // namespace

// The rules run in order and the first one broken gives the message. Refusing a leading dot also
// keeps store names apart from the ".<name>.tmp-XXXXXX" files that remove_stale_temps() deletes.
Status validate_store_name(std::string_view name) {
  auto refuse = [&](const char* why) {
    return make_error("invalid store path \"" + std::string(name) + "\": " + why);
  };
  if (name.empty()) return refuse("it is empty");
  if (name.front() == '.') return refuse("it must not start with \".\"");
  if (name.find("..") != std::string_view::npos) return refuse("it must not contain \"..\"");
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return refuse("it must be a bare file name, without folders");
  // Without the cast, the bytes of non-ASCII UTF-8 letters would be negative where char is signed
  // and be refused as control characters.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refuse("it contains a control character");
  if (name.size() > 255) return refuse("it is too long");
  return {};
}

namespace {

// What reading a store file found.
enum class ReadOutcome { Text, Missing, Unusable };

// Reads a regular file of at most `limit` bytes. Anything else (a folder, a
// pipe, a device, a larger file) is Unusable; it is opened without blocking and
// never read past the limit.
Result<ReadOutcome> read_bounded(const std::string& path, std::size_t limit, std::string& text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A missing file and an unusable one are outcomes the caller handles; other failures, such as
    // a denied permission, are errors, so load_store_file() leaves the file where it is.
    if (errno == ENOENT) return ReadOutcome::Missing;
    if (errno == ENXIO || errno == EISDIR || errno == ELOOP) return ReadOutcome::Unusable;
    return make_error("cannot read " + path + ": " + errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return ReadOutcome::Unusable;
  }
  text.clear();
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
    // The size from fstat is only a first check, so the limit is applied again to the bytes really
    // read.
    if (text.size() > limit) {  // grew while being read
      ::close(fd);
      return ReadOutcome::Unusable;
    }
  }
  ::close(fd);
  return ReadOutcome::Text;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, 0 when there is none.
std::size_t utf8_sequence(std::string_view s) {
  // `s` must not be empty, as its first byte is read unchecked. E2 82 AC gives 3, while ED A0 80,
  // a surrogate, gives 0.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  const unsigned c = b(0);
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, so they fall through to 0, as do stray continuation
  // bytes and F5 and above.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;  // no overlongs, no surrogates
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;  // up to U+10FFFF
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

bool is_base64_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// Overwrites, in place, the Base64 text after every "nmsec1:" (the form of a
// sealed secret) with "*", so that a kept copy holds no sealed session.
void blank_sealed_texts(const std::string& path) {
  static constexpr std::string_view kSealed = "nmsec1:";
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  // `matched` and `blanking` live outside the read loop so that a prefix or a secret split between
  // two buffers is still recognised. The replacement has the same length, so offsets hold:
  // "nmsec1:QUJD" becomes "nmsec1:****".
  std::size_t matched = 0;  // bytes of the prefix matched so far
  bool blanking = false;
  off_t at = 0;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bool changed = false;
    for (ssize_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(buf[i]);
      if (blanking) {
        if (is_base64_char(c)) {
          buf[i] = '*';
          changed = true;
          continue;
        }
        blanking = false;
      }
      // The prefix has an "n" only at its start, so after a mismatch the match can restart only at
      // this very byte. In "nnmsec1:" the second "n" sets the count back to 1 and the match
      // completes.
      matched = c == static_cast<unsigned char>(kSealed[matched]) ? matched + 1 : (c == 'n' ? 1 : 0);
      if (matched == kSealed.size()) {
        blanking = true;
        matched = 0;
      }
    }
    // Written back at the offset it was read from; pread and pwrite leave the file position alone,
    // so the two do not disturb each other.
    if (changed && ::pwrite(fd, buf, static_cast<std::size_t>(n), at) != n) break;
    at += n;
  }
  ::fsync(fd);
  ::close(fd);
}

// The set-aside copies of `path`, oldest first.
std::vector<std::string> set_aside_copies(const std::string& path) {
  const std::string prefix = base_of(path) + ".corrupt-";
  struct Copy {
    std::string stamp;
    long number;
    std::string path;
  };
  std::vector<Copy> copies;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened gives an empty list instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(folder_of(path), ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::string stamp = name.substr(prefix.size());
    long number = 1;  // "<stamp>-<n>" for the n-th copy within one second
    // The stamp itself holds no dash, so the first one starts the number. Comparing numbers, not
    // text, puts "-10" after "-2".
    if (auto dash = stamp.find('-'); dash != std::string::npos) {
      number = std::strtol(stamp.c_str() + dash + 1, nullptr, 10);
      stamp.resize(dash);
    }
    copies.push_back({stamp, number, e.path().string()});
  }
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    return std::tie(a.stamp, a.number) < std::tie(b.stamp, b.number);
  });
  std::vector<std::string> out;
  for (auto& c : copies) out.push_back(std::move(c.path));
  return out;
}

// Keeps the damaged file (or whatever stands at `path`) for inspection, with its
// sealed secrets blanked out, and removes the oldest copies beyond the few kept.
Result<std::string> set_aside(const std::string& path) {
  std::string aside = aside_name(path);
  if (std::rename(path.c_str(), aside.c_str()) != 0)
    return make_error(path + " cannot be read as a store and could not be set aside: " + errno_text(errno));
  blank_sealed_texts(aside);
  auto copies = set_aside_copies(path);
  // The new copy is in the list and counts too. Adding on the left avoids an unsigned subtraction
  // that would wrap when there are fewer copies than the limit; with a limit of 3 and five copies,
  // indexes 0 and 1 go.
  for (std::size_t i = 0; i + kKeptSetAsideCopies < copies.size(); ++i) {
    std::error_code ec;
    // Removes recursively because a folder standing at the store's path is set aside as well.
    std::filesystem::remove_all(copies[i], ec);
  }
  return aside;
}

}  // namespace

bool repair_utf8(std::string& text) {
  std::size_t i = 0;
  // Looks for the first bad byte without building a copy, so well-formed text is left untouched
  // and returns false.
  while (i < text.size()) {
    const std::size_t n = utf8_sequence(std::string_view(text).substr(i));
    if (n == 0) break;
    i += n;
  }
  if (i == text.size()) return false;
  std::string out = text.substr(0, i);
  out.reserve(text.size() + 16);
  while (i < text.size()) {
    const std::size_t n = utf8_sequence(std::string_view(text).substr(i));
    if (n == 0) {
      // Each bad byte gets its own U+FFFD, and scanning resumes at the next byte. The four bytes
      // "a", FF, FE, "b" become 1 + 3 + 3 + 1 = 8, so the text can grow past the size that was
      // read.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  text = std::move(out);
  return true;
}

Result<LoadedFile> load_store_file(const std::string& path) {
  std::string text;
  auto read = read_bounded(path, kMaxStoreFileBytes, text);
  if (!read) return read.error();
  LoadedFile out;
  // A missing file is no error: the result keeps its initial values.
  if (*read == ReadOutcome::Missing) return out;
  // Nesting is measured on the raw text before parsing, so a file that is too deep is set aside
  // like a damaged one.
  if (*read == ReadOutcome::Text && json_nesting_depth(text) <= kMaxJsonNestingDepth) {
    bool repaired = repair_utf8(text);
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      out.data = std::move(parsed);
      // Tells the caller that the data differs from the bytes on disk.
      out.repaired = repaired;
      return out;
    }
  }
  auto aside = set_aside(path);
  // An error here keeps the caller from taking the store for empty while the damaged file still
  // stands at its path.
  if (!aside) return aside.error();
  out.set_aside = *aside;
  return out;
}

// Must not run while a write in `dir` is under way, because a temporary file in use has the same
// form of name. ".a.json.tmp-ab12CD" matches: the mark is at 7 and 11 characters remain from
// there.
void remove_stale_temps(const std::string& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const auto mark = name.rfind(".tmp-");
    // ".<name>.tmp-XXXXXX": the six letters that mkostemp fills in.
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2 || name.size() - mark != 5 + 6)
      continue;
    std::error_code ignored;
    // is_regular_file() follows links, hence the separate symlink test.
    if (e.is_regular_file(ignored) && !e.is_symlink(ignored)) std::filesystem::remove(e.path(), ignored);
  }
}

// The file is made in the target's own folder because rename cannot cross file systems. The caller
// owns the descriptor and the path until commit_temp() or discard_temp().
Result<TempFile> create_temp_beside(const std::string& target, mode_t mode) {
  std::string tmpl = folder_of(target) + "/." + base_of(target) + ".tmp-XXXXXX";
  // mkostemp writes the chosen letters into `tmpl`, which from here on is the real path.
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return make_error("cannot create a file beside " + target + ": " + errno_text(errno));
  // Sets the mode explicitly, since mkostemp creates the file as 0600 and fchmod is not subject to
  // the umask.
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
  // Resetting both fields makes a second call do nothing, rather than close a descriptor number
  // that may have been reused.
  temp.fd = -1;
  temp.path.clear();
}

Status commit_temp(TempFile& temp, const std::string& target) {
  // The contents are flushed before the rename; otherwise a crash could leave the target name on a
  // file whose data never reached the disk.
  if (::fsync(temp.fd) != 0) {
    auto err = errno;
    discard_temp(temp);
    return make_error("cannot flush " + target + ": " + errno_text(err));
  }
  int rc = ::close(temp.fd);
  // Cleared even when close failed, so that discard_temp() does not close it again.
  temp.fd = -1;
  if (rc != 0 || std::rename(temp.path.c_str(), target.c_str()) != 0) {
    auto err = errno;
    discard_temp(temp);
    return make_error("cannot replace " + target + ": " + errno_text(err));
  }
  // The temporary name no longer exists, so there is nothing left to unlink. If the folder flush
  // below fails, an error is returned although the target has already been replaced.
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
  // Parents are made first, so "/a/b/c" starts from the outermost missing folder. The comparison
  // ends the recursion at "/", which is its own parent.
  if (p.has_parent_path() && p.parent_path() != p) {
    if (auto s = ensure_dir(p.parent_path().string()); !s) return s;
  }
  // EEXIST is accepted because another process may create the folder after the check above.
  // Folders that already exist keep their mode.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error("cannot create folder " + path + ": " + errno_text(errno));
  return {};
}

}  // namespace platform::store
