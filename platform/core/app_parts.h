// What an AppBuilder collects before the application is built: the services in
// registration order, the host's command handler and its set-up step. Read by
// the backend that builds and runs the application.
#pragma once

#include <memory>
#include <vector>

#include "platform/app.h"

namespace platform {

struct AppBuilder::Parts {
  std::vector<std::unique_ptr<Service>> services;
  CommandHandler command_handler;
  SetupFn setup;
};

}  // namespace platform
