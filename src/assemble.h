// The start function's steps, written against seams so that they run the same
// with the real platform (run.cpp) and with a recording one in tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/app.h"
#include "platform/services.h"

namespace nemla {

// The application builder as the start function drives it.
class Assembly {
 public:
  virtual ~Assembly() = default;
  virtual void add_service(std::unique_ptr<platform::Service> service) = 0;
  virtual void set_command_handler(platform::CommandHandler handler) = 0;
  virtual void set_setup(platform::SetupFn setup) = 0;
  virtual platform::Result<int> build_and_run(platform::AppConfig config, std::vector<std::string> args) = 0;
};

// The platform's service factories, one per service the host registers.
struct ServiceFactories {
  std::function<std::unique_ptr<platform::Service>(platform::SecondInstanceCallback)> single_instance;
  std::function<std::unique_ptr<platform::DeepLinkService>()> deep_link;
  std::function<std::unique_ptr<platform::Service>(platform::OpenerOptions)> opener;
  std::function<std::unique_ptr<platform::Service>(std::vector<std::string> extra_args)> autostart;
  std::function<std::unique_ptr<platform::Service>()> store;
  std::function<std::unique_ptr<platform::Service>()> notification;
  std::function<std::unique_ptr<platform::Service>()> dialog;
  std::function<std::unique_ptr<platform::Service>()> process;
  std::function<std::unique_ptr<platform::Service>()> updater;
  SecretProtectorFactory secret_protector;
};

struct RunSeams {
  std::function<std::unique_ptr<Assembly>()> make_builder;
  ServiceFactories services;
  // Runs the job on a new thread with an 8 MiB stack and waits for it; false
  // when the thread cannot be created.
  std::function<bool(std::function<void()>)> spawn_config_thread;
  std::function<platform::AppConfig()> build_config;
  // Ends the process at once with the code (no clean-up).
  std::function<void(int)> abort_process;
  // This process's command line, program path first.
  std::vector<std::string> args;
};

// The line written when the configuration build fails.
inline constexpr const char* kConfigBuildFailedLine =
    "nemla operator: the generated application configuration failed during its creation";

// Registers the nine services in their fixed order.
void register_services(Assembly& builder, const ServiceFactories& services);

// Assembles the application, builds the configuration on its own thread and
// runs the application; returns the exit code it asked for. Throws FatalError
// when the configuration thread cannot be created or the application not built.
int run_with(const RunSeams& seams);

}  // namespace nemla
