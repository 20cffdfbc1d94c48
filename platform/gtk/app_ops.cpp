// Application information, events and resources for pages.
#include <string>

#include "builtin_ops.h"
#include "op_args.h"

namespace platform::gtk {

namespace {

// The version of this web-view platform (not of the program it runs).
constexpr const char* kPlatformVersion = "1.0.0";

OperationHandler answer(std::function<Json(const App&)> value) {
  return [value = std::move(value)](App& app, const CommandRequest&, const Responder& respond) {
    respond(value(app));
  };
}

OperationHandler answer_null() {
  return [](App&, const CommandRequest&, const Responder& respond) { respond(Json(nullptr)); };
}

Result<std::string> event_name(const Json& args) {
  auto name = string_arg(args, "event");
  if (name && name->empty()) return make_error("an event needs a name");
  return name;
}

Json payload_of(const Json& args) {
  auto it = args.find("payload");
  return it == args.end() ? Json(nullptr) : *it;
}

// The target of emit_to: a window label, or an object carrying one.
Result<std::string> target_label(const Json& args) {
  auto it = args.find("target");
  if (it != args.end() && it->is_string()) return it->get<std::string>();
  if (it != args.end() && it->is_object()) {
    auto label = it->find("label");
    if (label != it->end() && label->is_string()) return label->get<std::string>();
  }
  return make_error("argument \"target\" must be a window label");
}

void emit(App& app, const CommandRequest& request, const Responder& respond) {
  auto name = event_name(request.args);
  if (!name) return respond(name.error());
  respond_status(respond, app.emit(*name, payload_of(request.args), request.caller.label));
}

void emit_to(App& app, const CommandRequest& request, const Responder& respond) {
  auto name = event_name(request.args);
  if (!name) return respond(name.error());
  auto target = target_label(request.args);
  if (!target) return respond(target.error());
  respond_status(respond, app.emit_to(*target, *name, payload_of(request.args), request.caller.label));
}

// Listeners live in the page; the call is there so that the command check runs.
void listen(App&, const CommandRequest& request, const Responder& respond) {
  auto name = event_name(request.args);
  if (!name) return respond(name.error());
  respond(Json(nullptr));
}

}  // namespace

void add_app_operations(const AddOperation& add) {
  add("app.name", answer([](const App& app) { return Json(app.config().identity.product_name); }));
  add("app.version", answer([](const App& app) { return Json(app.config().identity.version); }));
  add("app.identifier", answer([](const App& app) { return Json(app.config().identity.identifier); }));
  add("app.platform_version", answer([](const App&) { return Json(kPlatformVersion); }));
  // How the program was packaged is not known to the running program here.
  add("app.bundle_type", answer_null());
  add("app.listen", answer_null());
  add("app.unlisten", answer_null());
  add("event.emit", emit);
  add("event.emit_to", emit_to);
  add("event.listen", listen);
  add("event.unlisten", listen);
  add("resources.close", answer_null());
}

}  // namespace platform::gtk
