// The update package on Linux: the new executable file. It is downloaded beside
// the file it replaces (not executable while unchecked), its minisign signature
// is checked with the configured key, and only then is it made executable and
// renamed over the old file. Nothing downloaded is ever run here.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "store_file.h"
#include "updater_http.h"

namespace platform::updater {

inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

struct PackageJob {
  std::string url;
  std::string signature;   // the ".minisig" text from the manifest
  std::string public_key;  // the configured key (any form minisign.h accepts)
  std::string target;      // the file to replace
};

// Downloads and checks the package. On success the verified file waits beside
// the target (mode 0600); on any failure nothing is left behind.
Result<store::TempFile> download_verified(const PackageJob& job, const DownloadEvents& events,
                                          const std::atomic<bool>& stop);

// Makes the verified file executable (0755), flushes it and renames it over the target.
Status install_verified(store::TempFile& file, const std::string& target);

}  // namespace platform::updater
