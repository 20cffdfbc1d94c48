/*
 * Drives start-up through the seams: services and handlers go into the builder first, then the
 * configuration is built on its own thread, and both meet in build_and_run. One HostContext is
 * shared by the command handler and the set-up step, which fills in the application pointer that
 * commands use. Failures leave as FatalError, except a failed configuration build, which ends the
 * process through abort_process.
 */
#include "assemble.h"

#include <cstdio>
#include <optional>

#include "fatal.h"
#include "second_instance.h"
#include "setup.h"

namespace nemla {

void register_services(Assembly& builder, const ServiceFactories& services) {
  builder.add_service(services.single_instance(handle_second_instance));
  builder.add_service(services.deep_link());
  builder.add_service(services.opener(platform::OpenerOptions{.intercept_link_clicks = true}));
  builder.add_service(services.autostart({}));
  builder.add_service(services.store());
  builder.add_service(services.notification());
  builder.add_service(services.dialog());
  builder.add_service(services.process());
  builder.add_service(services.updater());
}

namespace {

void install_handlers(Assembly& builder, const std::shared_ptr<HostContext>& host) {
  builder.set_command_handler(
      [host](const platform::CommandRequest& request, const platform::Responder& respond) {
        return dispatch_command(*host, request, respond);
      });
  builder.set_setup([host](platform::App& app) {
    // Set before setup_app, so that commands find the application from then on.
    host->app = &app;
    return setup_app(app);
  });
}

// Builds the configuration on its own thread. Nothing is returned when the
// build failed: the process has then been ended.
std::optional<platform::AppConfig> build_config_on_thread(const RunSeams& seams) {
  std::optional<platform::AppConfig> config;
  bool failed = false;
  // The job writes to this frame's locals by reference, which holds only because the seam waits
  // for the job to finish.
  const bool spawned = seams.spawn_config_thread([&] {
    try {
      config = seams.build_config();
    } catch (...) {
      failed = true;
    }
  });
  if (!spawned) throw FatalError("unable to create thread with 8MiB stack");
  if (failed || !config) {
    std::fprintf(stderr, "%s\n", kConfigBuildFailedLine);
    std::fflush(stderr);
    seams.abort_process(kFatalExitCode);
    return std::nullopt;
  }
  return config;
}

}  // namespace

int run_with(const RunSeams& seams) {
  std::unique_ptr<Assembly> builder = seams.make_builder();
  register_services(*builder, seams.services);

  auto host = std::make_shared<HostContext>();
  host->make_secret_protector = seams.services.secret_protector;
  install_handlers(*builder, host);

  std::optional<platform::AppConfig> config = build_config_on_thread(seams);
  if (!config) return kFatalExitCode;  // only reached when abort_process returns

  platform::Result<int> code = builder->build_and_run(std::move(*config), seams.args);
  if (!code) throw FatalError("error while running nemla operator: " + code.error().message);
  return *code;
}

}  // namespace nemla
