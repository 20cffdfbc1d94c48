// The update service ("updater"): checks the release manifest (UPDATES.md),
// downloads and checks the package, installs it by replacing the program's
// executable file, and then starts the new executable in place of this process,
// with the same arguments. A copy that belongs to the system's package manager
// reports new releases but never updates itself.
//
// The manifest address is the configuration's first update endpoint; the
// environment variable NEMLA_UPDATE_ENDPOINT, when set and not empty, replaces
// it (tests and demos point it at a local server).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/app.h"
#include "process.h"

namespace platform {

struct UpdaterOptions {
  // The file an update replaces; empty: the running executable, as resolved when
  // the service starts.
  std::string install_target;
  // Starts the new executable after an install; default: execv.
  ExecFn exec;
  // The download's deadline: `download_grace` plus the announced length at
  // `min_download_rate` bytes per second (see updater_http.h).
  double min_download_rate = 16 * 1024;
  std::chrono::seconds download_grace{60};
};

std::unique_ptr<Service> make_updater_service(UpdaterOptions options);

}  // namespace platform
