#include "updater_package.h"

#include <sys/stat.h>
#include <unistd.h>

#include "minisign.h"

namespace platform::updater {

Result<store::TempFile> download_verified(const PackageJob& job, const DownloadEvents& events,
                                          const std::atomic<bool>& stop) {
  // Key and signature first: a package that cannot be checked is not fetched.
  auto key = minisign::parse_public_key(job.public_key);
  if (!key) return make_error("the configured update key is not valid: " + key.error().message);
  auto sig = minisign::parse_signature(job.signature);
  if (!sig) return make_error("the update's signature is not valid: " + sig.error().message);

  auto temp = store::create_temp_beside(job.target, 0600);
  if (!temp) return temp.error();
  if (auto s = download_to_fd(job.url, temp->fd, kMaxPackageBytes, events, stop); !s) {
    store::discard_temp(*temp);
    return s.error();
  }
  if (events.finished) events.finished();
  if (auto s = minisign::verify_file(*key, *sig, temp->path, kMaxPackageBytes); !s) {
    store::discard_temp(*temp);
    return make_error("the update package failed its signature check: " + s.error().message);
  }
  return *temp;
}

Status install_verified(store::TempFile& file, const std::string& target) {
  if (::fchmod(file.fd, 0755) != 0) {
    store::discard_temp(file);
    return make_error("cannot make the update executable");
  }
  return store::commit_temp(file, target);
}

}  // namespace platform::updater
