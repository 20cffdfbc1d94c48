// The notification service: asks the desktop's notification server on the
// session bus to show notifications. Each call runs on a worker thread of its
// own and answers from there, so a slow or missing server never holds up the
// event loop; every bus call has a short time-out.
#include "notification.h"

#include <algorithm>
#include <thread>

#include "notification_bus.h"
#include "platform/services.h"

namespace platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

using Bus = std::shared_ptr<dbus::SessionBus>;

// Any well-typed reply within the time-out counts as yes. Both permission operations rest on this:
// a reachable server means granted, and the user is not asked.
bool server_answers(dbus::SessionBus& bus) {
  return bus
      .call(kName, kPath, kInterface, "GetServerInformation", nullptr, "(ssss)",
            notification::kProbeTimeoutMs)
      .ok();
}

// Whether the server reads markup in bodies. When it cannot say, assume it
// does: escaping is then the safe side.
bool reads_body_markup(dbus::SessionBus& bus) {
  auto caps =
      bus.call(kName, kPath, kInterface, "GetCapabilities", nullptr, "(as)", notification::kProbeTimeoutMs);
  if (!caps) return true;
  GVariantIter* iter = nullptr;
  const gchar* cap = nullptr;
  bool markup = false;
  // Hands out a heap iterator that must be freed below; with "&s" the strings are borrowed from
  // caps and must not be freed.
  g_variant_get(caps->get(), "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &cap)) markup = markup || g_strcmp0(cap, "body-markup") == 0;
  g_variant_iter_free(iter);
  return markup;
}

struct Notice {
  std::string app_name, title, body, icon;
};

// Makes two blocking calls in turn, waiting up to 1000 ms for the capabilities and then up to 2000
// ms for Notify, so it belongs on a worker thread.
Status show(dbus::SessionBus& bus, const Notice& n) {
  std::string body = reads_body_markup(bus) ? notification::escape_body(n.body) : n.body;
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Both builders stay empty, but their types are set so that g_variant_new can end them as empty
  // arrays, which it does itself. The 0 asks for a new notification rather than a replacement, and
  // -1 leaves the display time to the server. The result is a floating reference that bus.call
  // takes over.
  GVariant* params = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(), n.title.c_str(),
                                   body.c_str(), &actions, &hints, -1);
  auto reply = bus.call(kName, kPath, kInterface, "Notify", params, "(u)", notification::kNotifyTimeoutMs);
  if (!reply) return make_error("the notification could not be shown: " + reply.error().message);
  return {};
}

// Reads {title, body, icon?}: strings in UTF-8 (what the bus carries).
Result<Notice> read_notice(const Json& args, const std::string& app_name) {
  if (!args.is_object()) return make_error("notification.notify needs an object of arguments");
  // Null and a missing key count alike: an error for the title, an empty string for body and icon.
  // A title that is an empty string passes.
  auto text = [&](const char* key, bool required) -> Result<std::string> {
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
      if (required) return make_error(std::string("notification.notify needs a ") + key);
      return std::string();
    }
    if (!it->is_string()) return make_error(std::string("notification.notify: ") + key + " must be a string");
    std::string s = it->get<std::string>();
    // GVariant strings must be valid UTF-8. With an explicit length the check also refuses a NUL
    // inside the text, where c_str() in show would cut it short.
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
      return make_error(std::string("notification.notify: ") + key + " is not valid UTF-8");
    }
    return s;
  };
  auto title = text("title", true);
  if (!title) return title.error();
  auto body = text("body", false);
  if (!body) return body.error();
  auto icon = text("icon", false);
  if (!icon) return icon.error();
  return Notice{app_name, *title, *body, *icon};
}

class NotificationService : public Service {
 public:
  std::string name() const override { return "notification"; }
  Status start(App&) override { return {}; }

  void register_operations(std::function<void(std::string, OperationHandler)> add) override {
    // The handlers and their detached threads hold shares of the bus, not this, so the bus object
    // lives on while a call still runs, even if the service is gone.
    Bus bus = bus_;
    add("notification.is_permission_granted", [bus](App&, const CommandRequest&, const Responder& respond) {
      std::thread([bus, respond] { respond(Json(server_answers(*bus))); }).detach();
    });
    add("notification.request_permission", [bus](App&, const CommandRequest&, const Responder& respond) {
      std::thread([bus, respond] { respond(Json(server_answers(*bus) ? "granted" : "denied")); }).detach();
    });
    add("notification.notify", [bus](App& app, const CommandRequest& req, const Responder& respond) {
      // Done before the thread starts: req and app are references, and the thread takes only its
      // own copy of what it needs. Bad arguments are answered here at once.
      auto notice = read_notice(req.args, app.config().identity.product_name);
      if (!notice) return respond(notice.error());
      std::thread([bus, respond, n = std::move(*notice)] {
        auto st = show(*bus, n);
        respond(st ? Result<Json>(Json(nullptr)) : Result<Json>(st.error()));
      }).detach();
    });
  }

  std::string page_script() const override { return notification::page_script(); }

 private:
  Bus bus_ = std::make_shared<dbus::SessionBus>();
};

}  // namespace

std::unique_ptr<Service> make_notification_service() { return std::make_unique<NotificationService>(); }

}  // namespace platform
