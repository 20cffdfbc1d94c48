// The fall-back key: 32 random bytes in a 0600 file of the data folder.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "secret_key.h"
#include "store_file.h"

namespace platform::secret {
namespace {

std::string key_path(const std::string& dir) { return dir + "/" + kKeyFileName; }

struct ReadOutcome {
  bool missing = false;
  bool damaged = false;  // not a key: the wrong size, or not a regular file at all
  SecretKey key{};
};

// Opened only as a regular file: never through a symlink, and without blocking, so
// that a pipe or a device in its place cannot stall the caller (the event loop).
Result<ReadOutcome> read_raw(const std::string& path) {
  ReadOutcome out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return out.missing = true, out;
    if (errno == ELOOP || errno == ENXIO || errno == EISDIR) return out.damaged = true, out;
    return make_error("cannot read the secret key file: " + std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(sizeof(SecretKey))) {
    ::close(fd);
    return out.damaged = true, out;
  }
  std::uint8_t buf[sizeof(SecretKey) + 1];
  std::size_t got = 0;
  int err = 0;
  while (got < sizeof buf) {
    ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (err != 0) {
    sodium_memzero(buf, sizeof buf);
    return make_error("cannot read the secret key file: " + std::string(std::strerror(err)));
  }
  if (got != sizeof(SecretKey)) {
    out.damaged = true;
  } else {
    std::memcpy(out.key.data(), buf, sizeof(SecretKey));
  }
  sodium_memzero(buf, sizeof buf);
  return out;
}

// Writes a fresh key under a temporary name and links it into place: the key
// file appears whole or not at all, and a key made meanwhile by another process
// is never replaced (link fails with EEXIST, and that key is used instead).
Result<bool> create_key(const std::string& dir, const SecretKey& key) {
  std::string tmp = dir + "/.secret.key.new-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) return make_error("cannot create the secret key file: " + std::string(std::strerror(errno)));
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return make_error("cannot write the secret key file: " + std::string(std::strerror(err)));
  }
  int rc = ::link(tmp.c_str(), key_path(dir).c_str());
  err = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && err != EEXIST)
    return make_error("cannot create the secret key file: " + std::string(std::strerror(err)));
  return rc == 0;
}

void set_damaged_aside(const std::string& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  std::string aside = path + ".corrupt-" + stamp;
  ::rename(path.c_str(), aside.c_str());
}

}  // namespace

Result<std::optional<SecretKey>> read_key_file(const std::string& data_dir) {
  auto r = read_raw(key_path(data_dir));
  if (!r) return r.error();
  if (r->missing) return std::optional<SecretKey>();
  if (r->damaged) return make_error("the secret key file is damaged or not a file");
  return std::optional<SecretKey>(r->key);
}

Result<SecretKey> load_or_create_key_file(const std::string& data_dir) {
  if (sodium_init() < 0) return make_error("the crypto library failed to start");
  // A folder made here is private; one that exists keeps the mode its owner gave it
  // (the key file itself is private either way).
  if (auto s = store::ensure_dir(data_dir); !s) return s.error();
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto r = read_raw(key_path(data_dir));
    if (!r) return r.error();
    if (!r->missing && !r->damaged) return r->key;
    if (r->damaged) set_damaged_aside(key_path(data_dir));
    SecretKey fresh;
    randombytes_buf(fresh.data(), fresh.size());
    auto created = create_key(data_dir, fresh);
    if (!created) return created.error();
    if (*created) return fresh;
    sodium_memzero(fresh.data(), fresh.size());  // another process won: read its key
  }
  return make_error("cannot settle the secret key file");
}

}  // namespace platform::secret
