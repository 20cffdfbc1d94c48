// The update package on Linux: the new executable file. Before anything is fetched the
// release's signature must come from the configured key and its trusted comment must
// name the release's version (so an older, validly signed release cannot be offered as
// a newer one). The package is downloaded into an unnamed file in the folder of the file
// it replaces (not executable while unchecked), checked through that open descriptor,
// and then that same file is made executable and put in place of the old one. Nothing
// downloaded is ever run here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "minisign.h"
#include "platform/result.h"
#include "updater_http.h"

namespace platform::updater {

inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

// The value of the field "<name>:<value>" of a signature's trusted comment. The
// release tooling writes the comment as tab-separated "name:value" fields, e.g.
// "timestamp:1740823200\tfile:nemla-operator\tversion:1.8.0". Nothing when the
// comment has no such field, an empty one, or more than one.
std::optional<std::string> comment_field(std::string_view trusted_comment, std::string_view name);

// The version that a signature's trusted comment names: its field "version:<v>".
std::optional<std::string> comment_version(std::string_view trusted_comment);

// Whether the file a signature names (its field "file:") is this program's package:
// the program's package name, alone or followed by "-" and more ("nemla-operator",
// "nemla-operator-1.8.0-linux-x86_64"), never a path.
bool names_program_file(std::string_view file, std::string_view package_name);

struct ReleaseSignature {
  minisign::PublicKey key;
  minisign::Signature signature;
};

// Parses the configured key and the release's signature and checks, without the
// package: the key id, the authenticity of the trusted comment, that the comment
// names exactly `version`, and that the file it names is this program's package
// (`package_name`).
Result<ReleaseSignature> check_release_signature(const std::string& public_key, const std::string& signature,
                                                 const std::string& version, const std::string& package_name);

// Whether the file open at `fd` is an executable program (ELF, an executable or a
// position-independent executable) for the machine that the platform key names
// ("linux-x86_64", …): its class, byte order and machine must all be that machine's.
Status check_executable(int fd, const std::string& platform_key);

// How slow a download may be: it is abandoned once it has taken longer than `grace`
// plus the time the expected bytes take at `min_rate` (bytes per second). The expected
// bytes are the announced length, or, when none was announced, the bytes received so
// far: so a download whose length is unknown must keep up that average rate.
struct DownloadPace {
  double min_rate = 16 * 1024;
  std::chrono::seconds grace{60};
};

// Whether the program at `target` may replace itself. Refused when the file or its
// folder is not writable by this user, or when it lies in the system's own program
// folders (/usr, except /usr/local): such a copy belongs to the system's package
// manager and is updated through it.
Status check_installable(const std::string& target);

struct PackageJob {
  std::string url;
  std::string signature;     // the ".minisig" text from the manifest
  std::string public_key;    // the configured key (any form minisign.h accepts)
  std::string version;       // the manifest's version, which the signature must name
  std::string package_name;  // the program's package name, which the signature's file must be
  std::string platform_key;  // the manifest's entry the package came from: this machine's
  std::string target;        // the file to replace
  DownloadPace pace;
};

// A downloaded and checked package: an open descriptor of a file in the target's
// folder, without a name (or, where the file system cannot make unnamed files, with a
// hidden temporary name).
struct PackageFile {
  int fd = -1;
  std::string temp_path;  // empty for an unnamed file
};

// Downloads and checks the package. On success the verified file is open (mode 0600);
// on any failure nothing is left behind. The signature and the key are checked before
// the download starts.
Result<PackageFile> download_verified(const PackageJob& job, const DownloadEvents& events,
                                      const std::atomic<bool>& stop);

// Makes the verified file executable (0755), flushes it and puts that same file (by
// its descriptor) in place of the target, atomically. The previous executable is kept
// under a hidden name beside it (previous_path) until the new one has started: the
// answer is that name. The file is closed either way; on failure the target and the
// folder are as before.
Result<std::string> install_verified(PackageFile& file, const std::string& target);

// ".<name>.previous" beside the target: the executable an install replaced.
std::string previous_path(const std::string& target);

// Puts the previous executable, kept by install_verified, back in place of the target.
Status put_back_previous(const std::string& previous, const std::string& target);

// Removes the previous executable kept beside `target` (once the new one has started).
void remove_previous(const std::string& target);

// Closes and removes a package that is not to be installed.
void discard_package(PackageFile& file);

}  // namespace platform::updater
