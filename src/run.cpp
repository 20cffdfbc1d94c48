// The real wiring of the start function: the platform's builder and services and
// the program's configuration.
#include <cstdlib>
#include <string>
#include <vector>

#include "app_config.h"
#include "assemble.h"
#include "config_thread.h"
#include "lib.h"
#include "system_events.h"

namespace nemla {

namespace {

class PlatformAssembly final : public Assembly {
 public:
  void add_service(std::unique_ptr<platform::Service> service) override {
    builder_.add_service(std::move(service));
  }
  void set_command_handler(platform::CommandHandler handler) override {
    builder_.set_command_handler(std::move(handler));
  }
  // After the set-up step, the main window hears of sleep and network changes.
  void set_setup(platform::SetupFn setup) override {
    builder_.set_setup([this, setup = std::move(setup)](platform::App& app) {
      platform::Status status = setup(app);
      if (status) system_events_ = platform::gtk::follow_system_events(app);
      return status;
    });
  }
  platform::Result<int> build_and_run(platform::AppConfig config, std::vector<std::string> args) override {
    platform::Result<int> result = builder_.build_and_run(std::move(config), std::move(args));
    // The application is gone: nothing may be told any more.
    system_events_.reset();
    return result;
  }

 private:
  platform::AppBuilder builder_;
  std::unique_ptr<platform::gtk::SystemEvents> system_events_;
};

ServiceFactories platform_services() {
  return ServiceFactories{
      .single_instance = platform::make_single_instance_service,
      .deep_link = platform::make_deep_link_service,
      .opener = [](platform::OpenerOptions options) { return platform::make_opener_service(options); },
      .autostart = platform::make_autostart_service,
      .store = platform::make_store_service,
      .notification = platform::make_notification_service,
      .dialog = platform::make_dialog_service,
      .process = platform::make_process_service,
      .updater = platform::make_updater_service,
      .secret_protector = platform::make_secret_protector,
  };
}

RunSeams platform_seams() {
  return RunSeams{
      .make_builder = [] { return std::make_unique<PlatformAssembly>(); },
      .services = platform_services(),
      .spawn_config_thread = spawn_config_thread,
      .build_config = [] { return build_app_config(embedded_asset_table()); },
      .abort_process = [](int code) { std::_Exit(code); },
      .args = process_args(),
  };
}

}  // namespace

void run() {
  const int code = run_with(platform_seams());
  // A clean exit returns through the entry; any other code ends the process here.
  if (code != 0) std::exit(code);
}

}  // namespace nemla
