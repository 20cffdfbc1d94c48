// A recording fake of the platform for the host's tests: every call that the host
// makes is appended to one shared log, in order, as a short line
// ("window.show main", "eval main <script>", "emit tray-action \"set_online\"",
// "tray.set_icon 64x64"). Failures can be switched on per operation.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"
#include "platform/services.h"

namespace fake {

using platform::Json;
using Log = std::vector<std::string>;

// Stands in for the platform in memory, so that tests can drive the host and then read what it
// did. App owns the windows, trays and services it hands out, and they write to its log through a
// reference. Operations that can be made to fail log the attempt first, then return the error or
// change the fake's state, so a failed attempt still shows in the log. Plain queries such as
// is_visible() or window() leave no line. Nothing is deferred: events, posted functions and exits
// are dealt with inside the call.
inline platform::Status fail_if(bool failing, const std::string& what) {
  if (failing) return platform::make_error(what + " failed");
  return {};
}

class Window : public platform::Window {
 public:
  // The log is held by reference and must outlive the window.
  Window(std::string label, Log& log) : label_(std::move(label)), log_(log) {}

  // Holds operation names without the "window." prefix. Names passed to act(), such as "minimize",
  // work here too.
  std::set<std::string> failing;  // "show", "hide", "set_focus", "eval"
  bool visible = false;
  bool focused = false;
  bool minimized = false;

  // Delivers an event to the handlers, in the order they were added.
  platform::WindowEvent fire(platform::WindowEventKind kind) {
    platform::WindowEvent event;
    event.kind = kind;
    // The handlers share one event, so a later one sees what an earlier one set, and the caller
    // can read close_prevented from the returned copy. Firing changes no window state by itself:
    // visible stays true after CloseRequested unless a handler hides the window.
    for (auto& handler : handlers_) handler(event);
    return event;
  }
  // Lets a test tell whether the host attached itself to this window.
  std::size_t handler_count() const { return handlers_.size(); }

  const std::string& label() const override { return label_; }
  platform::Status show() override {
    return act("show", [&] { visible = true; });
  }
  platform::Status hide() override {
    return act("hide", [&] { visible = false; });
  }
  platform::Status set_focus() override {
    // Focus and visibility are separate here: focusing a hidden window does not show it, and
    // hiding leaves focused as it was.
    return act("set_focus", [&] { focused = true; });
  }
  platform::Status close() override {
    // Logs the request without firing CloseRequested; a test does that through fire().
    return act("close", [] {});
  }
  platform::Status destroy() override {
    return act("destroy", [] {});
  }
  platform::Status minimize() override {
    return act("minimize", [&] { minimized = true; });
  }
  platform::Status unminimize() override {
    return act("unminimize", [&] { minimized = false; });
  }
  platform::Status maximize() override {
    return act("maximize", [] {});
  }
  platform::Status unmaximize() override {
    return act("unmaximize", [] {});
  }
  bool is_visible() const override { return visible; }
  bool is_focused() const override { return focused; }
  // Maximizing is logged but not tracked, so this stays false after maximize().
  bool is_maximized() const override { return false; }
  bool is_minimized() const override { return minimized; }
  platform::Status set_position(platform::Position) override {
    return act("set_position", [] {});
  }
  platform::Status set_size(platform::Size) override {
    return act("set_size", [] {});
  }
  platform::Size inner_size() const override { return {1000, 700}; }
  platform::Size outer_size() const override { return {1000, 700}; }
  platform::Position inner_position() const override { return {}; }
  platform::Position outer_position() const override { return {}; }
  double scale_factor() const override { return 1.0; }
  std::string title() const override { return "Nemla.Chat Operator"; }
  platform::Status start_dragging() override {
    return act("start_dragging", [] {});
  }
  platform::Status eval(const std::string& script) override {
    // Does not go through act(), because the line carries the script and has no "window." prefix.
    // A filter on "window." therefore leaves scripts out.
    log_.push_back("eval " + label_ + " " + script);
    return fail_if(failing.count("eval") > 0, "eval");
  }
  void on_event(platform::WindowEventHandler handler) override {
    // Logged so that tests can check when the handler was attached relative to other set-up steps.
    log_.push_back("window.on_event " + label_);
    handlers_.push_back(std::move(handler));
  }
  std::string url() const override { return "nemla-app://localhost/index.html"; }

 private:
  template <class Effect>
  platform::Status act(const std::string& op, Effect effect) {
    // The line is written before the failure check. With "hide" in failing, hide() logs
    // "window.hide main", returns "hide failed" and leaves visible unchanged.
    log_.push_back("window." + op + " " + label_);
    if (failing.count(op) > 0) return platform::make_error(op + " failed");
    effect();
    return {};
  }

  std::string label_;
  Log& log_;
  std::vector<platform::WindowEventHandler> handlers_;
};

class Tray : public platform::Tray {
 public:
  // The parameter has the same name as the member and is moved from first, so the icon and tooltip
  // must be read through this->settings.
  Tray(platform::TraySettings settings, Log& log)
      : settings(std::move(settings)),
        icon(this->settings.icon),
        tooltip(this->settings.tooltip),
        log_(log) {}

  // Must stay declared before icon and tooltip: members are initialised in declaration order, and
  // those two copy from it.
  platform::TraySettings settings;  // as created
  platform::Image icon;             // shown now
  std::string tooltip;              // shown now
  bool fail_set_icon = false;
  bool fail_set_tooltip = false;
  // Set by tests and independent of set_visible(). False stands for a tray that was created but
  // that nobody can see.
  bool shown = true;  // whether a tray host shows the icon

  const std::string& id() const override { return settings.id; }
  platform::Status set_icon(const platform::Image& image) override {
    log_.push_back("tray.set_icon " + std::to_string(image.width) + "x" + std::to_string(image.height));
    // The attempt is already logged, and returning here keeps the previous image in icon.
    if (fail_set_icon) return platform::make_error("set_icon failed");
    icon = image;
    return {};
  }
  platform::Status set_tooltip(const std::string& text) override {
    log_.push_back("tray.set_tooltip " + text);
    // As with the image, a failure keeps the old text. The two flags are separate, so either step
    // can fail alone.
    if (fail_set_tooltip) return platform::make_error("set_tooltip failed");
    tooltip = text;
    return {};
  }
  platform::Status set_visible(bool visible) override {
    // Records the request and leaves shown alone.
    log_.push_back(std::string("tray.set_visible ") + (visible ? "true" : "false"));
    return {};
  }
  bool is_shown() const override { return shown; }

 private:
  Log& log_;
};

class DeepLinkService : public platform::DeepLinkService {
 public:
  explicit DeepLinkService(Log& log) : log_(log) {}
  // One entry per call with the arguments kept apart, which the log line cannot show once they are
  // joined by spaces.
  std::vector<std::vector<std::string>> handed;

  std::string name() const override { return "deep-link"; }
  platform::Status start(platform::App&) override { return {}; }
  void handle_args(const std::vector<std::string>& args) override {
    // The arguments {"a", "b"} give "deep-link.handle_args a b"; an empty list gives the bare
    // name.
    std::string line = "deep-link.handle_args";
    for (const auto& arg : args) line += " " + arg;
    log_.push_back(line);
    handed.push_back(args);
  }
  std::vector<std::string> current() const override { return {}; }

 private:
  Log& log_;
};

// One call of App::emit. Calls of emit_to appear in the log but not here.
struct Emitted {
  std::string event;
  Json payload;
  std::string source;
};

class App : public platform::App {
 public:
  App() { config_.identity.identifier = "chat.nemla.operator"; }

  // Declared before the windows, trays and services that refer to it, so it is destroyed after
  // them.
  Log log;
  std::vector<Emitted> emitted;
  std::vector<int> exit_codes;
  bool fail_create_tray = false;
  bool fail_emit = false;

  // Writes no log line, unlike create_window, so a test can prepare windows unnoticed. The
  // returned reference stays valid when more are added, because the vector holds pointers. With
  // duplicate labels, window() finds the first.
  Window& add_window(const std::string& label) {
    windows_.push_back(std::make_unique<Window>(label, log));
    return *windows_.back();
  }
  // Returns the fake type, so tests can reach its flags and fields; null when no tray has this id.
  Tray* tray_named(const std::string& id) {
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.get();
  }
  DeepLinkService& add_deep_link_service() {
    auto service = std::make_unique<DeepLinkService>(log);
    // Taken before the pointer is moved into the map. A second call would replace the first
    // service and end the life of its reference.
    auto& ref = *service;
    services_["deep-link"] = std::move(service);
    return ref;
  }
  // Only the lines that start with `prefix`.
  std::vector<std::string> lines(const std::string& prefix = "") const {
    std::vector<std::string> out;
    // A match must begin at position 0, so "tray." does not pick up "emit tray-action". The empty
    // default matches every line.
    for (const auto& line : log)
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  const platform::AppConfig& config() const override { return config_; }
  platform::Window* window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  std::vector<platform::Window*> windows() override {
    std::vector<platform::Window*> out;
    for (auto& w : windows_) out.push_back(w.get());
    return out;
  }
  platform::Result<platform::Window*> create_window(const platform::WindowSettings& settings) override {
    log.push_back("app.create_window " + settings.label);
    return static_cast<platform::Window*>(&add_window(settings.label));
  }
  platform::Status emit(const std::string& event, const Json& payload, const std::string& source) override {
    // dump() writes JSON, so a text payload appears in quotes.
    log.push_back("emit " + event + " " + payload.dump());
    // Recorded even when fail_emit is set, as the attempt was made.
    emitted.push_back({event, payload, source});
    return fail_if(fail_emit, "emit");
  }
  platform::Status emit_to(const std::string& target, const std::string& event, const Json& payload,
                           const std::string& source) override {
    log.push_back("emit_to " + target + " " + event + " " + payload.dump());
    return fail_if(fail_emit, "emit_to");
  }
  platform::Result<platform::Tray*> create_tray(platform::TraySettings settings) override {
    log.push_back("tray.create " + settings.id);
    // Leaves after the log line but before the map is touched, so tray_named() still finds nothing
    // new.
    if (fail_create_tray) return platform::make_error("no tray host");
    // Copied first, because settings is moved into the tray on the next line and the id is still
    // needed as the key. Creating a tray with an id already in use destroys the earlier one.
    const std::string id = settings.id;
    trays_[id] = std::make_unique<Tray>(std::move(settings), log);
    return static_cast<platform::Tray*>(trays_[id].get());
  }
  platform::Tray* tray(std::string_view id) override { return tray_named(std::string(id)); }
  platform::Service* service(std::string_view name) override {
    auto it = services_.find(std::string(name));
    return it == services_.end() ? nullptr : it->second.get();
  }
  // Runs the function before returning, so its log lines come in the order of the calls and no
  // event loop is needed.
  void post(std::function<void()> fn) override { fn(); }
  // Returns to the caller, unlike a real exit, so tests can check the code afterwards.
  void exit(int code) override {
    log.push_back("app.exit " + std::to_string(code));
    exit_codes.push_back(code);
  }
  std::string data_dir() const override { return "/tmp/fake-data"; }
  const std::vector<std::string>& args() const override { return args_; }

 private:
  platform::AppConfig config_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<std::string, std::unique_ptr<Tray>> trays_;
  std::map<std::string, std::unique_ptr<platform::Service>> services_;
  std::vector<std::string> args_{"/usr/bin/nemla-operator"};
};

}  // namespace fake
