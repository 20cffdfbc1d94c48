// The application runtime: what the host and the services see of the platform.
// The GTK backend implements it; tests use a recording fake. Every call is made
// on the event-loop thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/config.h"
#include "platform/result.h"

namespace platform {

using Json = nlohmann::json;

// ---- windows ---------------------------------------------------------------

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred, Resized, Moved, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  // Set by a handler of CloseRequested to keep the window open.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

struct Size { double width = 0, height = 0; };
struct Position { double x = 0, y = 0; };

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status close() = 0;  // a close request: handlers may prevent it
  virtual Status destroy() = 0;  // closes without asking
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual Status set_position(Position p) = 0;
  virtual Status set_size(Size s) = 0;
  virtual Size inner_size() const = 0;
  virtual Size outer_size() const = 0;
  virtual Position inner_position() const = 0;
  virtual Position outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::string title() const = 0;
  virtual Status start_dragging() = 0;
  // Runs a script in the window's page; nothing waits for its result.
  virtual Status eval(const std::string& script) = 0;
  // Adds a handler for the window's events; handlers run in the order added.
  virtual void on_event(WindowEventHandler handler) = 0;
  // The address of the page shown now (top frame).
  virtual std::string url() const = 0;
};

// ---- tray and menus ----------------------------------------------------------

struct MenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
  bool separator = false;
  static MenuEntry item(std::string id, std::string text) { return {std::move(id), std::move(text), true, false}; }
  static MenuEntry sep() { return {"", "", true, true}; }
};

struct Menu {
  std::vector<MenuEntry> entries;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySettings {
  std::string id;
  std::string tooltip;
  Image icon;
  Menu menu;
  bool menu_on_left_click = true;
  std::function<void(const TrayEvent&)> on_click;
  std::function<void(const std::string& menu_id)> on_menu;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_icon(const Image& icon) = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_visible(bool visible) = 0;
  // Whether a tray host shows the icon now: without one nothing on screen leads
  // back to a hidden window.
  virtual bool is_shown() const = 0;
};

// ---- page commands -----------------------------------------------------------

// Who makes a page call: the calling window's label and whether its top-level
// page is served from the local origin.
struct Caller {
  std::string label;
  bool local_page = false;
};

// Answers one page call. May be called from any thread, exactly once.
using Responder = std::function<void(Result<Json>)>;

struct CommandRequest {
  std::string name;
  Json args;
  Caller caller;
};

// The host's handler for commands that belong to no service. Returns false when
// it does not handle the name (the call then fails as "not found"); when it
// returns true it has called (or will call) `respond`.
using CommandHandler = std::function<bool(const CommandRequest&, const Responder& respond)>;

class App;

// A platform operation offered to pages ("window.show", "store.get", …).
using OperationHandler = std::function<void(App&, const CommandRequest&, const Responder&)>;

// ---- services ----------------------------------------------------------------

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;
  // Called in registration order once the toolkit is up and before any window
  // exists. An error ends the build ("error while running …").
  virtual Status start(App& app) = 0;
  // Called on the event-loop thread when the application ends, before the App
  // given to start() goes: background work must end or let go of the App here,
  // since nothing may reach it afterwards. May be called more than once.
  virtual void stop() {}
  // The page operations this service offers.
  virtual void register_operations(std::function<void(std::string op, OperationHandler)> add) { (void)add; }
  // Script added to every page at document start, after the global page object.
  virtual std::string page_script() const { return {}; }
};

using SetupFn = std::function<Status(App&)>;

// ---- the running application ---------------------------------------------------

class App {
 public:
  virtual ~App() = default;
  virtual const AppConfig& config() const = 0;

  virtual Window* window(std::string_view label) = 0;  // nullptr when none
  virtual std::vector<Window*> windows() = 0;
  virtual Result<Window*> create_window(const WindowSettings& settings) = 0;

  // Emits an event to every listener in every window; `source` is the label of
  // the sending window, empty for the host.
  virtual Status emit(const std::string& event, const Json& payload, const std::string& source = "") = 0;
  virtual Status emit_to(const std::string& target, const std::string& event, const Json& payload,
                         const std::string& source = "") = 0;

  virtual Result<Tray*> create_tray(TraySettings settings) = 0;
  virtual Tray* tray(std::string_view id) = 0;

  virtual Service* service(std::string_view name) = 0;

  // Runs `fn` on the event-loop thread. Safe from any thread.
  virtual void post(std::function<void()> fn) = 0;

  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // Per-user data folder named after the identifier (created on demand).
  virtual std::string data_dir() const = 0;

  // Command-line arguments of this process, the program path first.
  virtual const std::vector<std::string>& args() const = 0;
};

// Builds the application: services in order, one command handler, one set-up step.
class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& add_service(std::unique_ptr<Service> service);
  AppBuilder& set_command_handler(CommandHandler handler);
  AppBuilder& set_setup(SetupFn setup);

  // Builds the application and runs it until it exits. Returns the exit code, or
  // the error that kept it from being built.
  Result<int> build_and_run(AppConfig config, std::vector<std::string> args);

  struct Parts;
  Parts& parts();

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace platform
