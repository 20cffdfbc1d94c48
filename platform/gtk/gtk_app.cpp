// The running application: start-up sequence, windows by label, trays, events to
// pages, the event loop.
#include "gtk_app.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "accessibility_bus.h"
#include "builtin_ops.h"
#include "gtk_backend.h"
#include "platform/ipc.h"
#include "platform/trace.h"
#include "page_script.h"
#include "scheme.h"
#include "tray.h"
#include "web_process.h"
#include "web_tuning.h"
#include "window.h"

namespace platform::gtk {

namespace {

// $XDG_DATA_HOME (else ~/.local/share), read now rather than cached at first use.
std::string user_data_home() {
  // A relative value is ignored: XDG_DATA_HOME=data falls through to the home folder.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : g_get_home_dir()) + "/.local/share";
}

// Follows the same rule as user_data_home: an absolute path or the fallback. An empty HOME counts
// as unset.
std::string user_cache_home() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : g_get_home_dir()) + "/.cache";
}

// The identifier names folders: one plain path segment.
bool valid_identifier(const std::string& id) {
  // "." and ".." would name the base folder or its parent instead of a folder of their own, and
  // 255 bytes is the usual limit for one file name.
  if (id.empty() || id == "." || id == ".." || id.size() > 255) return false;
  for (unsigned char c : id) {
    // Tested byte by byte, so non-ASCII letters are refused along with slashes: "org.example.app"
    // passes, "a/b" does not.
    if (!(g_ascii_isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

}  // namespace

GtkApp::GtkApp(AppBuilder::Parts& parts, AppConfig config, std::vector<std::string> args)
    : parts_(parts), config_(std::move(config)), args_(std::move(args)), queue_(PostQueue::create()) {}

// After a full run this is a second pass that finds windows, trays and context already gone but
// calls each service's stop again. When run returns early it is the only clean-up.
GtkApp::~GtkApp() { shut_down(); }

// ---- start-up ---------------------------------------------------------------------

Result<int> GtkApp::run() {
  // Checked before anything else, because the identifier becomes the program name and part of the
  // data, cache and runtime paths.
  if (!valid_identifier(config_.identity.identifier)) {
    return make_error("invalid application identifier \"" + config_.identity.identifier + "\"");
  }
  // The desktop matches windows to the installed desktop entry by this name (the X11
  // window class, the Wayland application id).
  g_set_prgname(config_.identity.identifier.c_str());
  prepare_toolkit_environment();
  warm_accessibility_bus();
  // The result is kept until the start environment has been ended, so that step happens on failure
  // too.
  const bool toolkit = gtk_init_check(nullptr, nullptr);
  end_toolkit_start_environment();
  if (!toolkit) return make_error("cannot initialise GTK (no display?)");
  if (Status started = start_services(); !started) return started.error();
  if (quit_requested_) return exit_code_;  // a service ended the start (a later instance)
  // Follows the start of the services, so they register their operations already started.
  collect_operations();
  if (Status context = create_context(); !context) return context.error();

  // Until this point exit has no loop to stop and only sets `quit_requested_`.
  loop_ = g_main_loop_new(nullptr, FALSE);
  // Posted so that the first window and the set-up step run inside the loop.
  queue_->post([this] { on_loop_ready(); });
  // g_main_loop_run marks the loop as running, so a quit issued before it would be lost; the flag
  // catches that case.
  if (!quit_requested_) g_main_loop_run(loop_);
  shut_down();
  return exit_code_;
}

Status GtkApp::start_services() {
  for (auto& service : parts_.services) {
    if (Status s = service->start(*this); !s) {
      return make_error("service \"" + service->name() + "\" failed to start: " + s.error().message);
    }
    // Later services are then not started, and neither are those after a failure. shut_down still
    // stops the whole list, so stop has to cope with a service that was never started.
    if (quit_requested_) break;
  }
  return {};
}

void GtkApp::collect_operations() {
  auto add = [this](std::string name, OperationHandler handler) {
    // The last registration of a name wins, and services come after the built-in operations, so a
    // service can replace one. Empty handlers are skipped, which lets callers of operation()
    // invoke what they find.
    if (handler) operations_[std::move(name)] = std::move(handler);
  };
  add_builtin_operations(add);
  for (auto& service : parts_.services) service->register_operations(add);
}

// The web views' folder for one run when the data folder cannot be used: in this
// instance's private runtime folder (only one instance runs, so what an earlier run
// left there is removed first), else a fresh private folder under /tmp.
Result<std::string> GtkApp::make_scratch_data_dir() const {
  const std::string runtime = std::string(g_get_user_runtime_dir()) + "/" + config_.identity.identifier;
  if (g_file_test(runtime.c_str(), G_FILE_TEST_IS_DIR)) {
    const std::string dir = runtime + "/webview-scratch";
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    // mkdir fails if the old folder could not be removed, so leftovers are never reused; the
    // temporary folder below is taken instead.
    if (::mkdir(dir.c_str(), 0700) == 0) return dir;
  }
  // The X's are replaced to make a unique name, and GLib creates the folder for this user only.
  gchar* made = g_dir_make_tmp("nemla-webview-XXXXXX", nullptr);
  if (made == nullptr) return make_error("no folder for this run either");
  std::string dir = made;
  g_free(made);
  return dir;
}

Status GtkApp::create_context() {
  const std::string cache = user_cache_home() + "/" + config_.identity.identifier + "/webview";
  // A data folder that cannot be used (no rights, a file in its place) does not stop
  // the start: the web views then keep their storage in a throw-away folder for this
  // run, and the page tells the operator that nothing it stores is kept.
  std::string data = data_dir() + "/webview";
  // Creating a folder that already exists succeeds, so access is tested separately; the execute
  // right is needed to enter it.
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0 || g_access(data.c_str(), R_OK | W_OK | X_OK) != 0) {
    std::fprintf(stderr, "nemla platform: the data folder %s cannot be used; nothing is kept after this run\n",
                 data.c_str());
    auto scratch = make_scratch_data_dir();
    if (!scratch) return make_error("cannot create the data folder " + data + ": " + scratch.error().message);
    // A non-empty `scratch_data_` also tells shut_down to delete the folder.
    data = scratch_data_ = *scratch;
    trace("storage.scratch webview");
  }
  // Web processes and the network process take these when they start: set before any.
  prepare_web_process_environment();
  // Null means no settings of our own. Otherwise they are applied twice: here for network
  // processes, which has to precede the data manager, and below on the context for web processes.
  WebKitMemoryPressureSettings* pressure = new_memory_pressure_settings(memory_pressure());
  if (pressure != nullptr) webkit_website_data_manager_set_memory_pressure_settings(pressure);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  if (pressure == nullptr) {
    context_ = webkit_web_context_new_with_website_data_manager(manager);
  } else {
    // The pressure settings can be given only while the context is constructed, hence
    // g_object_new. The context keeps its own copy, so ours is freed.
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                               "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
  }
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, kCacheModel);
  register_local_scheme(context_, config_.assets);
  return {};
}

// Window "main" from the configuration, then the host's set-up step, once.
void GtkApp::on_loop_ready() {
  // A quit may have been requested after this step was posted; no window is opened then.
  if (quit_requested_) return;
  Status ready;
  if (auto main = create_window(config_.main_window); !main) ready = Status(main.error());
  // The set-up step is skipped when the main window could not be made, so the first error is the
  // one reported.
  if (ready.ok() && parts_.setup) {
    // Exceptions derived from std::exception become an ordinary failure here instead of unwinding
    // through the event loop's C code.
    try {
      ready = parts_.setup(*this);
    } catch (const std::exception& e) {
      ready = make_error(e.what());
    }
  }
  if (!ready.ok()) {
    std::fprintf(stderr, "nemla platform: the set-up of the application failed: %s\n",
                 ready.error().message.c_str());
    // This is the member function, not the C library's: it sets the code and stops the loop, and
    // run then shuts down and returns 1.
    exit(1);
  }
}

// Can run twice, from run and from the destructor, so each resource is reset or emptied once
// released. Services stop while windows and trays still exist, and windows go before the context
// their views use.
void GtkApp::shut_down() {
  queue_->close();
  // Services' workers may still be about to post or emit: they end before this
  // application does (last registered first).
  for (auto it = parts_.services.rbegin(); it != parts_.services.rend(); ++it) (*it)->stop();
  // Labels are copied and looked up again because forget_window erases from `windows_`; a call to
  // it during destroy would break a loop over the map itself.
  std::vector<std::string> labels;
  for (auto& [label, window] : windows_) labels.push_back(label);
  for (const auto& label : labels) {
    if (auto it = windows_.find(label); it != windows_.end()) it->second->destroy();
  }
  windows_.clear();
  // The posted clean-up from forget_window may not run once the loop has ended, so closed windows
  // are freed here.
  closed_windows_.clear();
  trays_.clear();
  if (context_ != nullptr) {
    g_object_unref(context_);
    context_ = nullptr;
  }
  // Removed after the windows and the context are released. A failure is ignored, as nothing could
  // be done about it at this stage.
  if (!scratch_data_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch_data_, ignored);
  }
  if (loop_ != nullptr) {
    g_main_loop_unref(loop_);
    loop_ = nullptr;
  }
}

// ---- App ----------------------------------------------------------------------------

Window* GtkApp::window(std::string_view label) { return web_window(label); }

WebWindow* GtkApp::web_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The pointers stay owned by `windows_` and are good only until the window is closed, so callers
// should not keep the list.
std::vector<Window*> GtkApp::windows() {
  std::vector<Window*> out;
  for (auto& [label, window] : windows_) out.push_back(window.get());
  return out;
}

Result<Window*> GtkApp::create_window(const WindowSettings& settings) {
  // The context is made after the services have started, so a service cannot open a window from
  // its start.
  if (context_ == nullptr) return make_error("windows can be created once the application runs");
  if (windows_.count(settings.label) != 0)
    return make_error("a window labelled \"" + settings.label + "\" exists");
  auto window = WebWindow::create(*this, settings);
  if (!window) return window.error();
  WebWindow* raw = window->get();
  // Stored only after creation succeeded, so a failed attempt leaves the label free. The raw
  // pointer is read before the move empties `window`.
  windows_.emplace(settings.label, std::move(*window));
  return static_cast<Window*>(raw);
}

// Picks the view whose web process a new window is to share; null means a process of its own,
// which is what the main window gets.
WebKitWebView* GtkApp::process_sharing_view(const std::string& label) {
  const std::string& main_label = config_.main_window.label;
  if (label == main_label) return nullptr;
  switch (web_process_model()) {
    case WebProcessModel::PerWindow:
      return nullptr;
    case WebProcessModel::SharedWithMain: {
      WebWindow* main = web_window(main_label);
      // A destroyed window can still be in the map, and its view must not be handed out.
      return main != nullptr && !main->destroyed() ? main->web_view() : nullptr;
    }
    case WebProcessModel::PopupsApart:
      // The first live window other than main is the one shared. With only main open, a new window
      // "a" gets null; a later "b" gets the view of "a".
      for (auto& [other, window] : windows_) {
        if (other != main_label && !window->destroyed()) return window->web_view();
      }
      return nullptr;
  }
  return nullptr;
}

void GtkApp::forget_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Moved aside rather than deleted, so that a call coming from the window's own code does not
  // free the object still running. The posted step frees it on a later turn of the loop.
  closed_windows_.push_back(std::move(it->second));
  windows_.erase(it);
  queue_->post([this] { closed_windows_.clear(); });
}

// The script is built once and run in each live window. A window that fails to run it does not
// stop the others and is not reported.
Status GtkApp::emit(const std::string& event, const Json& payload, const std::string& source) {
  if (event.empty()) return make_error("an event needs a name");
  trace("event.emit " + event + " " + (source.empty() ? "host" : source));
  const std::string script = event_delivery_script(event, payload, source);
  for (auto& [label, window] : windows_) {
    if (!window->destroyed()) window->eval(script);
  }
  return {};
}

Status GtkApp::emit_to(const std::string& target, const std::string& event, const Json& payload,
                       const std::string& source) {
  if (event.empty()) return make_error("an event needs a name");
  trace("event.emit " + event + " " + (source.empty() ? "host" : source) + " to " + target);
  WebWindow* window = web_window(target);
  // An absent target counts as success, but unlike emit a failed delivery to a live window is
  // returned.
  if (window == nullptr || window->destroyed()) return {};  // nobody listens there (any more)
  return window->eval(event_delivery_script(event, payload, source));
}

Result<Tray*> GtkApp::create_tray(TraySettings settings) {
  if (settings.id.empty()) return make_error("a tray icon needs an id");
  if (trays_.count(settings.id) != 0) return make_error("a tray icon \"" + settings.id + "\" exists");
  // Copied because `settings` is moved away on the next line while the id is still needed as the
  // key.
  const std::string id = settings.id;
  auto tray = make_desktop_tray(std::move(settings));
  if (!tray) return tray.error();
  Tray* raw = tray->get();
  trays_.emplace(id, std::move(*tray));
  return raw;
}

Tray* GtkApp::tray(std::string_view id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

Service* GtkApp::service(std::string_view name) {
  for (auto& service : parts_.services) {
    if (service->name() == name) return service.get();
  }
  return nullptr;
}

void GtkApp::post(std::function<void()> fn) { queue_->post(std::move(fn)); }

// Works before the loop exists too: run looks at the flag after the services have started and
// again before entering the loop. A later call replaces the exit code.
void GtkApp::exit(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  if (loop_ != nullptr) g_main_loop_quit(loop_);
}

std::string GtkApp::data_dir() const {
  const std::string dir = user_data_home() + "/" + config_.identity.identifier;
  // Attempted on every call, with the result ignored: the path is returned even if the folder
  // could not be made, so callers have to check before writing.
  g_mkdir_with_parents(dir.c_str(), 0700);
  return dir;
}

// The pointer leads into `operations_`, so it holds only while that entry stays in place.
const OperationHandler* GtkApp::operation(std::string_view name) const {
  auto it = operations_.find(name);
  return it == operations_.end() ? nullptr : &it->second;
}

std::vector<std::string> GtkApp::service_page_scripts(std::string_view label) const {
  std::vector<std::string> scripts;
  for (const auto& service : parts_.services) {
    // A window gets scripts only from services its class may call, in registration order.
    if (!may_call_service(config_.window_classes, label, service->name())) continue;
    std::string script = service->page_script();
    if (!script.empty()) scripts.push_back(std::move(script));
  }
  return scripts;
}

// ---- entry -----------------------------------------------------------------------

Result<int> run_gtk_app(AppBuilder::Parts& parts, AppConfig config, std::vector<std::string> args) {
  // The application lives on this stack frame, so its destructor cleans up after failed starts as
  // well; `parts` has to outlive the call.
  GtkApp app(parts, std::move(config), std::move(args));
  return app.run();
}

}  // namespace platform::gtk
