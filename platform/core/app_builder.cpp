// The application builder: collects services, the command handler and the
// set-up step, then hands them to the desktop backend that builds and runs the
// application. Toolkit-free; it is compiled into the backend's library, since
// the backend it hands over to is what makes a runnable application.
#include <utility>

#include "app_parts.h"
#include "gtk_app.h"

namespace platform {

AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::add_service(std::unique_ptr<Service> service) {
  if (service) parts_->services.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
  parts_->command_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::set_setup(SetupFn setup) {
  parts_->setup = std::move(setup);
  return *this;
}

AppBuilder::Parts& AppBuilder::parts() { return *parts_; }

Result<int> AppBuilder::build_and_run(AppConfig config, std::vector<std::string> args) {
  if (!parts_) return make_error("the application builder was moved from");
  return gtk::run_gtk_app(*parts_, std::move(config), std::move(args));
}

}  // namespace platform
