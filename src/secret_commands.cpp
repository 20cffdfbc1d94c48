// protect_secret / unprotect_secret: the page keeps the session's token and api
// key protected for the current user and asks the host to seal and open them.
#include "commands.h"
#include "main_window.h"

namespace nemla {

namespace {

bool may_use_secrets(const platform::Caller& caller) {
  return caller.label == kMainWindow && caller.local_page;
}

std::shared_ptr<platform::SecretProtector> secret_protector(HostContext& host) {
  if (host.secret_protector == nullptr && host.app != nullptr && host.make_secret_protector) {
    host.secret_protector =
        host.make_secret_protector(host.app->data_dir(), host.app->config().identity.identifier);
  }
  return host.secret_protector;
}

}  // namespace

void handle_secret_command(HostContext& host, const platform::CommandRequest& request,
                           const platform::Responder& respond) {
  if (!may_use_secrets(request.caller)) {
    respond(platform::make_error("command \"" + request.name + "\" is not permitted for window \"" +
                                 request.caller.label + "\""));
    return;
  }
  const platform::Json& args = request.args;
  if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
    respond(platform::make_error("invalid argument \"text\" of command \"" + request.name +
                                 "\": expected a string"));
    return;
  }
  std::shared_ptr<platform::SecretProtector> protector = secret_protector(host);
  if (protector == nullptr) {
    respond(platform::make_error("secret protection is not available"));
    return;
  }
  // The protector (which serialises its own calls) and the answer outlive this call.
  host.run_apart([protector, respond, seal = request.name == "protect_secret",
                  text = args["text"].get<std::string>()] {
    auto result = seal ? protector->protect(text) : protector->unprotect(text);
    if (!result) {
      respond(result.error());
      return;
    }
    respond(platform::Json(std::move(*result)));
  });
}

}  // namespace nemla
