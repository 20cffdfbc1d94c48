/*
 * Checks a release's signature, downloads its package into a file beside the program and swaps
 * that file in for the program. download_verified runs the checks in order and hands back an open
 * PackageFile; install_verified consumes it and keeps the old executable under previous_path, for
 * remove_previous to delete or put_back_previous to restore. The descriptor, rather than a path,
 * carries the file from download through the checks to the swap, and same_file confirms that a
 * name still leads to it. Once the file exists, failures go through discard_package.
 */
#include "updater_package.h"

#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "store_file.h"

namespace platform::updater {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// "/opt/app" gives "/opt", "/app" gives "/" and a bare "app" gives ".", so the result can be
// opened as a folder in each case.
std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Write permission by the mode bits as well as by access(): a file without any write
// bit counts as read-only even for the superuser.
bool writable(const std::string& path, int mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & 0222) != 0 && ::access(path.c_str(), mode) == 0;
}

Status fsync_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error("cannot open " + folder + ": " + errno_text(errno));
  int rc = ::fsync(fd);
  // Saved at once because close() may overwrite errno before the message is built.
  int err = errno;
  ::close(fd);
  if (rc != 0) return make_error("cannot flush " + folder + ": " + errno_text(err));
  return {};
}

// An unnamed file in `folder`; where the file system has none, a hidden named one.
Result<PackageFile> create_package_file(const std::string& target) {
  // The file is made in the target's own folder because link and rename work only within one file
  // system. Mode 0600 keeps it unexecutable until install_verified changes that.
  int fd = ::open(folder_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return PackageFile{fd, {}};
  // These three codes are how a kernel or file system without O_TMPFILE answers. Other failures,
  // such as a full disk or a missing permission, would hit a named file too, so they are reported.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
    return make_error("cannot create a file beside " + target + ": " + errno_text(errno));
  auto named = store::create_temp_beside(target, 0600);
  if (!named) return named.error();
  return PackageFile{named->fd, named->path};
}

bool same_file(int fd, const std::string& path) {
  // Device and inode together identify a file. lstat does not follow a symbolic link, so a link
  // that merely points to the file does not count as the same.
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Gives the unnamed file a fresh hidden name in the target's folder.
Result<std::string> name_unnamed(int fd, const std::string& target) {
  // An unnamed file has no path to link from. Its /proc entry is a symbolic link to the open file,
  // and AT_SYMLINK_FOLLOW makes linkat link that file instead of the /proc entry.
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = folder_of(target) + "/." + base_of(target) + ".update-" +
                       std::to_string(randombytes_uniform(1000000000u));
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    // Only a name already in use is worth another random number; linkat never overwrites, so an
    // existing file is left alone.
    if (errno != EEXIST) return make_error("cannot name the update beside " + target + ": " + errno_text(errno));
  }
  return make_error("cannot name the update beside " + target);
}

}  // namespace

// Walks the fields from left to right. For "file:app\tversion:1.2.0" and the name "version", the
// first tab is at 8, "file:app" does not match and 9 characters are dropped; the rest has no tab,
// matches the 8-character prefix "version:" and yields "1.2.0". The walk goes on after a match so
// that a second field of the same name is noticed.
std::optional<std::string> comment_field(std::string_view comment, std::string_view name) {
  const std::string prefix = std::string(name) + ":";
  std::optional<std::string> found;
  while (true) {
    auto tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(prefix)) {
      if (found) return std::nullopt;  // two of them: neither counts
      found = std::string(field.substr(prefix.size()));
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> comment_version(std::string_view comment) { return comment_field(comment, "version"); }

bool names_program_file(std::string_view file, std::string_view package_name) {
  if (package_name.empty() || !file.starts_with(package_name)) return false;
  if (file.find('/') != std::string_view::npos || file.find('\\') != std::string_view::npos) return false;
  const std::string_view rest = file.substr(package_name.size());
  // For the package name "app", the files "app" and "app-1.2.0" pass, while "app-" and
  // "application" do not. The dash keeps a program whose name merely begins the same way from
  // matching.
  return rest.empty() || (rest.size() > 1 && rest.front() == '-');
}

// The order matters: verify_comment has to succeed before comment_version and comment_field read
// the trusted comment, since until then its text is unproven. The returned key and signature are
// what download_verified later checks the package bytes with.
Result<ReleaseSignature> check_release_signature(const std::string& public_key, const std::string& signature,
                                                 const std::string& version, const std::string& package_name) {
  if (public_key.empty()) return make_error("no update public key is configured");
  auto key = minisign::parse_public_key(public_key);
  if (!key) return make_error("the configured update key is not valid: " + key.error().message);
  auto sig = minisign::parse_signature(signature);
  if (!sig) return make_error("the update's signature is not valid: " + sig.error().message);
  if (auto s = minisign::verify_comment(*key, *sig); !s)
    return make_error("the update's signature is refused: " + s.error().message);
  auto named = comment_version(sig->trusted_comment);
  if (!named)
    return make_error("the update's signature names no version, so release " + version + " is refused");
  // This is a comparison of text, not of semantic versions: "1.2.0+a" and "1.2.0" differ here, so
  // the signing step must write the version exactly as the manifest does.
  if (*named != version)
    return make_error("the update's signature is for version " + *named + ", not for release " + version +
                      ": refused");
  // The release key may sign other files too (packages for other systems, tools): only
  // a signature of this program's own file is taken.
  auto file = comment_field(sig->trusted_comment, "file");
  if (!file || !names_program_file(*file, package_name))
    return make_error("the update's signature is for " + (file ? "the file \"" + *file + "\"" : std::string("no file")) +
                      ", not for the program " + package_name + ": refused");
  return ReleaseSignature{*key, *sig};
}

namespace {

struct ElfMachine {
  const char* platform_key;
  unsigned char elf_class;
  unsigned char byte_order;
  std::uint16_t machine;
};

constexpr ElfMachine kMachines[] = {
    {"linux-x86_64", ELFCLASS64, ELFDATA2LSB, EM_X86_64}, {"linux-aarch64", ELFCLASS64, ELFDATA2LSB, EM_AARCH64},
    {"linux-i686", ELFCLASS32, ELFDATA2LSB, EM_386},      {"linux-armv7", ELFCLASS32, ELFDATA2LSB, EM_ARM},
    {"linux-riscv64", ELFCLASS64, ELFDATA2LSB, EM_RISCV},
};

// Builds the number byte by byte, so the result does not depend on this machine's own byte order.
// The bytes 3E 00 give 0x003E (62) when read as little-endian and 0x3E00 when read as big-endian.
// At most 4 bytes fit the result.
std::uint32_t read_field(const unsigned char* at, std::size_t size, unsigned char byte_order) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t shift = byte_order == ELFDATA2LSB ? i : size - 1 - i;
    v |= static_cast<std::uint32_t>(at[i]) << (8 * shift);
  }
  return v;
}

}  // namespace

Status check_executable(int fd, const std::string& platform_key) {
  const ElfMachine* want = nullptr;
  // A platform key without a table entry leaves `want` null and is refused before the file is
  // read.
  for (const auto& m : kMachines)
    if (platform_key == m.platform_key) want = &m;
  if (want == nullptr) return make_error("updates are not installed on this machine (" + platform_key + ")");
  // e_ident, e_type, e_machine and e_version lie at the same places in both classes.
  unsigned char head[EI_NIDENT + 8] = {};
  ssize_t n;
  do {
    // pread takes an explicit offset, so it starts at the beginning wherever the download left the
    // file position, and does not move it.
    n = ::pread(fd, head, sizeof head, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return make_error("cannot read the update package: " + errno_text(errno));
  // A file shorter than 24 bytes fails here, so the fields below are read only from bytes that
  // really came from the file.
  const bool elf = static_cast<std::size_t>(n) == sizeof head && std::memcmp(head, ELFMAG, SELFMAG) == 0;
  if (!elf) return make_error("the update package is not a program for this computer (not an ELF executable)");
  const unsigned char order = head[EI_DATA];
  const auto type = read_field(head + EI_NIDENT, 2, order);
  const auto machine = read_field(head + EI_NIDENT + 2, 2, order);
  const auto version = read_field(head + EI_NIDENT + 4, 4, order);
  if (head[EI_VERSION] != EV_CURRENT || version != EV_CURRENT || (type != ET_EXEC && type != ET_DYN))
    return make_error("the update package is not a program for this computer (not an executable)");
  if (head[EI_CLASS] != want->elf_class || order != want->byte_order || machine != want->machine)
    return make_error("the update package is a program for another kind of computer (ELF machine " +
                      std::to_string(machine) + "), not for " + platform_key);
  return {};
}

Status check_installable(const std::string& target) {
  if (target.empty()) return make_error("the program's own file cannot be found, so it cannot update itself");
  // "/usr/bin/app" counts as a system copy even when it is writable, for instance for the
  // superuser; "/usr/local/bin/app" goes on to the permission checks.
  const bool system_folder = target.starts_with("/usr/") && !target.starts_with("/usr/local/");
  // The swap adds, renames and removes names in the folder, which needs write and search
  // permission there besides write permission on the file.
  if (system_folder || !writable(target, W_OK) || !writable(folder_of(target), W_OK | X_OK))
    return make_error("this copy of the program (" + target +
                      ") belongs to the system's package manager: update it there");
  return {};
}

// On success the caller owns the open descriptor and must end it with install_verified or
// discard_package.
Result<PackageFile> download_verified(const PackageJob& job, const DownloadEvents& events,
                                      const std::atomic<bool>& stop) {
  // Key, signature, version and file first: a package that cannot be accepted is not fetched.
  auto release = check_release_signature(job.public_key, job.signature, job.version, job.package_name);
  if (!release) return release.error();
  if (auto s = check_installable(job.target); !s) return s.error();

  auto file = create_package_file(job.target);
  if (!file) return file.error();
  const DownloadLimits limits{kMaxPackageBytes, job.pace.min_rate, job.pace.grace};
  if (auto s = download_to_fd(job.url, file->fd, limits, events, stop); !s) {
    discard_package(*file);
    return s.error();
  }
  if (events.finished) events.finished();
  // Reads back through the same descriptor that was written, so the bytes checked are those of the
  // file that will be installed, whatever happens to names in the folder.
  if (auto s = minisign::verify_fd(release->key, release->signature, file->fd, kMaxPackageBytes); !s) {
    discard_package(*file);
    return make_error("the update package failed its signature check: " + s.error().message);
  }
  // Signed is not enough: a signed text, or a program for another machine, would leave
  // nothing here that can start.
  if (auto s = check_executable(file->fd, job.platform_key); !s) {
    discard_package(*file);
    return s.error();
  }
  return *file;
}

// Resetting the struct makes a second call do nothing, and keeps a descriptor number that has
// since been reused from being closed by mistake.
void discard_package(PackageFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  if (!file.temp_path.empty()) ::unlink(file.temp_path.c_str());
  file = PackageFile{};
}

std::string previous_path(const std::string& target) {
  return folder_of(target) + "/." + base_of(target) + ".previous";
}

void remove_previous(const std::string& target) {
  const std::string previous = previous_path(target);
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is removed rather than what it points to. A
  // folder or other special file of that name stays, and a missing one is no error.
  if (::lstat(previous.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
    ::unlink(previous.c_str());
}

// The rename replaces the failed new executable in one step and uses up the hidden name; flushing
// the folder then makes the change last through a crash.
Status put_back_previous(const std::string& previous, const std::string& target) {
  if (std::rename(previous.c_str(), target.c_str()) != 0)
    return make_error("cannot put the previous version back from " + previous + ": " + errno_text(errno));
  return fsync_folder(folder_of(target));
}

Result<std::string> install_verified(PackageFile& file, const std::string& target) {
  // Discarding also removes the temporary name once there is one, so the failures that use this
  // helper leave no stray file in the folder.
  auto fail = [&file](std::string why) {
    discard_package(file);
    return make_error(std::move(why));
  };
  if (::fchmod(file.fd, 0755) != 0) return fail("cannot make the update executable: " + errno_text(errno));
  // The contents must reach the disk before the rename does; otherwise a crash could leave the
  // target's name on an incomplete file.
  if (::fsync(file.fd) != 0) return fail("cannot flush the update: " + errno_text(errno));
  // rename needs a source name, so an unnamed file gets one only now, after it has been checked
  // and flushed.
  if (file.temp_path.empty()) {
    auto name = name_unnamed(file.fd, target);
    if (!name) return fail(name.error().message);
    file.temp_path = *name;
  }
  // The name must still be the file that was checked.
  if (!same_file(file.fd, file.temp_path)) return fail("the checked update was replaced before installing");
  // The running version stays on disk, under a second name, until the new one has started.
  const std::string previous = previous_path(target);
  // link() fails when the name exists, so a copy left by an earlier install has to go first.
  remove_previous(target);
  // A second hard link keeps the old executable without copying it, and the target's name stays in
  // place until the rename takes it over.
  if (::link(target.c_str(), previous.c_str()) != 0)
    return fail("cannot keep the previous version beside " + target + ": " + errno_text(errno));
  if (std::rename(file.temp_path.c_str(), target.c_str()) != 0) {
    // unlink may change errno, and the message must give the reason the rename failed.
    const int err = errno;
    ::unlink(previous.c_str());
    return fail("cannot replace " + target + ": " + errno_text(err));
  }
  // The rename used up the temporary name. Clearing it keeps discard_package from unlinking that
  // path again.
  file.temp_path.clear();
  // Compared while the descriptor is still open, because the open file keeps its inode number from
  // being given to another file.
  const bool placed = same_file(file.fd, target);
  discard_package(file);
  if (!placed) return make_error("the file at " + target + " is not the checked update");
  if (auto s = fsync_folder(folder_of(target)); !s) return s.error();
  return previous;
}

}  // namespace platform::updater
