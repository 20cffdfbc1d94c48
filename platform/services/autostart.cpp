// The autostart service: start at login through an XDG autostart entry named
// after the application identifier.
#include "autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/services.h"

namespace platform {
namespace {

// Lets pages query, create and delete the login entry of the configured identifier. Each handler
// works out the entry's path afresh and keeps no flag of its own, so the file on disk is the only
// record of whether autostart is on. A failure in any helper ends the operation early and reaches
// the responder as an error.
class AutostartService : public Service {
 public:
  explicit AutostartService(std::vector<std::string> extra_args) : extra_args_(std::move(extra_args)) {}

  std::string name() const override { return "autostart"; }
  Status start(App&) override { return {}; }

  void register_operations(std::function<void(std::string, OperationHandler)> add) override {
    // The handler captures its own copy of the arguments and calls static functions, so it holds
    // no pointer to this service.
    auto extra = extra_args_;
    add("autostart.is_enabled", [](App& app, const CommandRequest&, const Responder& respond) {
      auto path = autostart::entry_path(app.config().identity.identifier);
      if (!path) return respond(path.error());
      respond(Json(autostart::entry_enabled(*path)));
    });
    add("autostart.enable", [extra](App& app, const CommandRequest&, const Responder& respond) {
      respond(as_result(enable(app, extra)));
    });
    add("autostart.disable",
        [](App& app, const CommandRequest&, const Responder& respond) { respond(as_result(disable(app))); });
  }

 private:
  static Result<Json> as_result(const Status& st) {
    // A Result<Json> must hold something on success, so operations without an answer give JSON
    // null.
    return st ? Result<Json>(Json(nullptr)) : Result<Json>(st.error());
  }

  static Status enable(App& app, const std::vector<std::string>& extra) {
    auto path = autostart::entry_path(app.config().identity.identifier);
    if (!path) return path.error();
    auto program = autostart::program_path();
    if (!program) return program.error();
    // The program path must come first, as Exec starts its first word: /opt/app with the extra
    // argument --quiet gives "/opt/app --quiet".
    std::vector<std::string> argv{*program};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return autostart::write_atomically(*path,
                                       autostart::entry_text(app.config().identity.product_name, argv));
  }

  static Status disable(App& app) {
    auto path = autostart::entry_path(app.config().identity.identifier);
    if (!path) return path.error();
    // A missing file already means disabled, so ENOENT counts as success and disabling twice
    // works.
    if (std::remove(path->c_str()) != 0 && errno != ENOENT) {
      return make_error("cannot remove " + *path + ": " + std::strerror(errno));
    }
    return {};
  }

  std::vector<std::string> extra_args_;
};

}  // namespace

std::unique_ptr<Service> make_autostart_service(std::vector<std::string> extra_args) {
  return std::make_unique<AutostartService>(std::move(extra_args));
}

}  // namespace platform
