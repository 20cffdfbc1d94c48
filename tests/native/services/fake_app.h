// A recording fake of the running application for service tests: it keeps what
// the services emit, the exit codes they ask for, the windows they touch and the
// work they post, and gives each test its own data folder in a temporary place.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/app.h"

namespace fake {

using platform::Json;
using platform::Status;

// A temporary folder removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X characters in place, so it needs a writable buffer. If it fails,
    // path_ stays empty and the destructor removes nothing.
    std::string tmpl = (std::filesystem::temp_directory_path() / "nemla-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~TempDir() {
    // With an error_code a failed removal is ignored instead of thrown, since an exception leaving
    // a destructor would end the test program.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string sub(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object (unset when value is null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because getenv's pointer may not outlive it. had_
    // tells a variable that was set but empty from one that was not set, as old_ is empty in both
    // cases.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  // Puts back the value found at construction, so objects for the same variable must end in the
  // reverse order of their making, as locals do.
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// A window made of plain state: a call takes effect at once and reports success, with no display
// or event loop behind it. The public fields are there for tests to preset and to read.
class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  // Keeps the calls in the order they came, so a test can check that, say, show went before
  // set_focus. Getters and on_event leave no entry.
  std::vector<std::string> calls;    // "show", "set_focus", "hide", …
  std::vector<std::string> scripts;  // what eval was given
  bool visible = false, focused = false, maximized = false, minimized = false;
  platform::Position position;
  platform::Size size{800, 600};
  std::string page_url = "nemla-app://localhost/index.html";
  std::vector<platform::WindowEventHandler> handlers;

  // Delivers an event to the handlers in order; returns whether a handler kept it open.
  bool fire(platform::WindowEventKind kind) {
    // One event object goes through all the handlers, so a veto set by an early handler is still
    // there at the end unless a later one clears it.
    platform::WindowEvent ev;
    ev.kind = kind;
    for (auto& h : handlers) h(ev);
    return ev.close_prevented;
  }

  const std::string& label() const override { return label_; }
  Status show() override {
    return record("show", [&] { visible = true; });
  }
  Status hide() override {
    return record("hide", [&] { visible = false; });
  }
  Status set_focus() override {
    return record("set_focus", [&] { focused = true; });
  }
  // Asks the handlers first, and one that prevents the close leaves closed false. destroy() asks
  // nobody: it sets closed without firing an event.
  Status close() override {
    calls.push_back("close");
    if (!fire(platform::WindowEventKind::CloseRequested)) closed = true;
    return {};
  }
  Status destroy() override {
    return record("destroy", [&] { closed = true; });
  }
  Status unminimize() override {
    return record("unminimize", [&] { minimized = false; });
  }
  Status minimize() override {
    return record("minimize", [&] { minimized = true; });
  }
  Status maximize() override {
    return record("maximize", [&] { maximized = true; });
  }
  Status unmaximize() override {
    return record("unmaximize", [&] { maximized = false; });
  }
  bool is_visible() const override { return visible; }
  bool is_focused() const override { return focused; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return minimized; }
  Status set_position(platform::Position p) override {
    return record("set_position", [&] { position = p; });
  }
  Status set_size(platform::Size s) override {
    return record("set_size", [&] { size = s; });
  }
  // The fake has no frame, so inner and outer sizes agree, as do the positions below, and the
  // scale factor of 1.0 leaves converted values unchanged.
  platform::Size inner_size() const override { return size; }
  platform::Size outer_size() const override { return size; }
  platform::Position inner_position() const override { return position; }
  platform::Position outer_position() const override { return position; }
  double scale_factor() const override { return 1.0; }
  std::string title() const override { return label_; }
  Status start_dragging() override {
    return record("start_dragging", [] {});
  }
  Status eval(const std::string& script) override {
    scripts.push_back(script);
    calls.push_back("eval");
    return {};
  }
  void on_event(platform::WindowEventHandler handler) override { handlers.push_back(std::move(handler)); }
  std::string url() const override { return page_url; }

  // Set by close() or destroy(). The window stays in FakeApp's list, so tests can still look at it
  // and window() still finds it.
  bool closed = false;

 private:
  // Runs the effect before returning and does not store it, which is why the callers' lambdas may
  // capture their arguments by reference.
  template <class F>
  Status record(const char* name, F&& effect) {
    calls.push_back(name);
    effect();
    return {};
  }
  std::string label_;
};

// Keeps its settings open to tests and every tooltip in order, but just counts the icons it is
// given.
class FakeTray : public platform::Tray {
 public:
  explicit FakeTray(platform::TraySettings s) : settings(std::move(s)) {}
  platform::TraySettings settings;
  std::vector<std::string> tooltips;
  int icons_set = 0;
  bool visible = true;
  const std::string& id() const override { return settings.id; }
  // The comma operator does the bookkeeping first and then yields an empty Status, the same answer
  // as "return {}" elsewhere.
  Status set_icon(const platform::Image&) override { return ++icons_set, Status{}; }
  Status set_tooltip(const std::string& text) override { return tooltips.push_back(text), Status{}; }
  Status set_visible(bool v) override { return visible = v, Status{}; }
  bool is_shown() const override { return visible; }
};

struct Emitted {
  std::string target;  // empty: to every window
  std::string event;
  Json payload;
  std::string source;
};

// Stands in for the application without an event loop: posted work waits until a test runs it, and
// exit() notes the code while the process goes on. The mutex covers events, exit codes and posted
// work, so services may reach those from other threads. Windows, trays, services and the
// configuration have no lock and should stay on one thread.
class FakeApp : public platform::App {
 public:
  // Tests expect this product name and identifier in the texts and file names that services
  // produce, so a change here must be made there as well.
  FakeApp() {
    config_.identity.product_name = "Nemla Operator";
    config_.identity.version = "1.7.0";
    config_.identity.package_name = "nemla-operator";
    config_.identity.identifier = "chat.nemla.operator.test";
    args_ = {"/usr/bin/nemla-operator"};
  }

  // What tests set and read.
  platform::AppConfig& mutable_config() { return config_; }
  void set_args(std::vector<std::string> a) { args_ = std::move(a); }
  // The window lives behind a unique_ptr, so the reference stays valid when the vector grows. A
  // label already in use is accepted here, and window() then finds the first one.
  FakeWindow& add_window(const std::string& label) {
    windows_.push_back(std::make_unique<FakeWindow>(label));
    return *windows_.back();
  }
  // The pointer is borrowed: the app never deletes it, so the service must live as long as
  // service() may be asked for it.
  void add_service(platform::Service* s) { services_.push_back(s); }

  // Returns a copy made under the lock, so a test can walk through it while a service goes on
  // emitting.
  std::vector<Emitted> emitted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return emitted_;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return exit_codes_;
  }
  // Runs the work posted so far (as the event loop would); returns how many ran.
  int run_posted() {
    int n = 0;
    for (;;) {
      // Each function is taken out under the lock but run without it, because it may call post(),
      // emit() or exit(), which lock the same mutex. Work posted along the way runs in this call
      // too: one function that posts another gives 2. Work that keeps posting itself would never
      // let the loop end.
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (posted_.empty()) return n;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++n;
    }
  }
  std::size_t posted_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_.size();
  }

  // platform::App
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
    // A label in use gives an error and adds nothing. Of the settings just the label is used, so a
    // new window starts at 800 by 600 whatever size was asked for.
    if (window(settings.label))
      return platform::make_error("a window labelled \"" + settings.label + "\" exists");
    return static_cast<platform::Window*>(&add_window(settings.label));
  }
  Status emit(const std::string& event, const Json& payload, const std::string& source) override {
    std::lock_guard<std::mutex> lock(mu_);
    emitted_.push_back({"", event, payload, source});
    return {};
  }
  Status emit_to(const std::string& target, const std::string& event, const Json& payload,
                 const std::string& source) override {
    std::lock_guard<std::mutex> lock(mu_);
    emitted_.push_back({target, event, payload, source});
    return {};
  }
  platform::Result<platform::Tray*> create_tray(platform::TraySettings settings) override {
    // The id is not checked against the others: a second tray with the same id is added, and
    // tray() goes on finding the first.
    trays_.push_back(std::make_unique<FakeTray>(std::move(settings)));
    return static_cast<platform::Tray*>(trays_.back().get());
  }
  platform::Tray* tray(std::string_view id) override {
    for (auto& t : trays_)
      if (t->id() == id) return t.get();
    return nullptr;
  }
  platform::Service* service(std::string_view name) override {
    for (auto* s : services_)
      if (s->name() == name) return s;
    return nullptr;
  }
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    posted_.push_back(std::move(fn));
  }
  void exit(int code) override {
    std::lock_guard<std::mutex> lock(mu_);
    exit_codes_.push_back(code);
  }
  std::string data_dir() const override { return data_.path(); }
  const std::vector<std::string>& args() const override { return args_; }

 private:
  platform::AppConfig config_;
  std::vector<std::string> args_;
  std::vector<std::unique_ptr<FakeWindow>> windows_;
  std::vector<std::unique_ptr<FakeTray>> trays_;
  std::vector<platform::Service*> services_;
  // Mutable so that const readers such as emitted() can lock it.
  mutable std::mutex mu_;
  std::vector<Emitted> emitted_;
  std::vector<int> exit_codes_;
  std::deque<std::function<void()>> posted_;
  TempDir data_;
};

// Collects a service's operations by name and calls them synchronously.
class Operations {
 public:
  // Takes the handlers over at construction, so tests can call them by name without the real host.
  // A name registered twice keeps its last handler.
  explicit Operations(platform::Service& service) {
    service.register_operations(
        [this](std::string op, platform::OperationHandler h) { ops_[op] = std::move(h); });
  }
  bool has(const std::string& op) const { return ops_.count(op) != 0; }
  // Calls the operation and returns at once; `respond` gets its answer.
  void start(platform::App& app, const std::string& op, Json args, platform::Responder respond,
             const std::string& label = "main") {
    platform::CommandRequest req{op, std::move(args), platform::Caller{label, true}};
    // An unknown name throws here, through at(), while call() turns it into an error result.
    ops_.at(op)(app, req, respond);
  }
  // Calls an operation that finishes on the event loop: runs the posted work until
  // it answers (or a generous bound has passed).
  platform::Result<Json> call_with_loop(FakeApp& app, const std::string& op, Json args = Json::object()) {
    // The answer and its mutex are shared with the responder, so a reply that comes after the time
    // limit still finds them alive, though this function has returned.
    auto answer = std::make_shared<std::optional<platform::Result<Json>>>();
    auto mu = std::make_shared<std::mutex>();
    start(app, op, std::move(args), [answer, mu](platform::Result<Json> r) {
      std::lock_guard<std::mutex> lock(*mu);
      answer->emplace(std::move(r));
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The lock is let go before the posted work runs, since that work may answer on this very
    // thread and needs the mutex. When nothing was posted, a short sleep leaves time for other
    // threads without spinning.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(*mu);
        if (answer->has_value()) return std::move(**answer);
      }
      if (std::chrono::steady_clock::now() > end) return platform::make_error("operation " + op + " never answered");
      if (app.run_posted() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Calls the operation and waits (running nothing else) until it answers; an
  // operation that never answers fails the call after a generous bound.
  platform::Result<Json> call(platform::App& app, const std::string& op, Json args = Json::object(),
                              const std::string& label = "main") {
    struct Slot {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<platform::Result<Json>> result;
    };
    // Shared with the responder for the same reason as in call_with_loop: a late reply must not
    // write into a stack frame that is gone.
    auto slot = std::make_shared<Slot>();
    auto it = ops_.find(op);
    if (it == ops_.end()) return platform::make_error("no operation " + op);
    platform::CommandRequest req{op, std::move(args), platform::Caller{label, true}};
    // The mutex is not held while the handler runs, so it may answer before it returns as well as
    // later from another thread.
    it->second(app, req, [slot](platform::Result<Json> r) {
      std::lock_guard<std::mutex> lock(slot->mu);
      slot->result.emplace(std::move(r));
      slot->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(slot->mu);
    // The condition is tested before waiting, so an answer that is already there returns at once.
    // An operation that replies through posted work would use up the whole 30 seconds here;
    // call_with_loop is the one for those.
    if (!slot->cv.wait_for(lock, std::chrono::seconds(30), [&] { return slot->result.has_value(); }))
      return platform::make_error("operation " + op + " never answered");
    // slot is declared before lock, so the mutex still exists when lock releases it, even if this
    // is the last owner.
    return std::move(*slot->result);
  }

 private:
  std::map<std::string, platform::OperationHandler> ops_;
};

}  // namespace fake
