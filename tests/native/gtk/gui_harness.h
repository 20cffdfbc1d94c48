// Runs a real application in this process on the virtual display: a small asset
// table of test pages, a host command "report" through which the pages send
// results back, and a GLib time-out that fails the test instead of hanging.
#pragma once

#include <brotli/encode.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/app.h"

namespace gtk_test {

using platform::App;
using platform::Json;

inline std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  const bool ok =
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Pages by path, stored brotli-compressed like the program's own table.
class TestAssets {
 public:
  void add(const std::string& path, const std::string& content) {
    paths_.push_back(path);
    bodies_.push_back(brotli(content));
  }
  platform::AssetTable table() {
    entries_.clear();
    for (std::size_t i = 0; i < paths_.size(); ++i)
      entries_.push_back({paths_[i].c_str(), bodies_[i].data(), bodies_[i].size()});
    platform::AssetTable t;
    t.entries = entries_.data();
    t.count = entries_.size();
    return t;
  }

 private:
  std::deque<std::string> paths_;
  std::deque<std::vector<std::uint8_t>> bodies_;
  std::vector<platform::AssetEntry> entries_;
};

// Helpers every test page has: report(name, value) and settle(promise).
inline const char* kPageHelpers = R"JS(
function report(name, value) {
  return window.__NEMLA__.invoke("report", { name: name, value: value === undefined ? null : value });
}
function settle(promise) {
  return promise.then(
    (value) => ({ ok: true, value: value === undefined ? null : value }),
    (e) => ({ ok: false, error: String(e && e.message), isError: e instanceof Error }));
}
)JS";

// A page whose body runs `script` (after the helpers).
inline std::string test_page(const std::string& script, const std::string& body_html = "") {
  return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><script>") + kPageHelpers +
         "</script></head><body>" + body_html + "<script>" + script + "</script></body></html>";
}

struct Report {
  std::string name;
  Json value;
  std::string label;  // the calling window
};

// A service that only contributes a page script and some operations.
class ProbeService : public platform::Service {
 public:
  ProbeService(std::string name, std::string script,
               std::map<std::string, platform::OperationHandler> ops = {})
      : name_(std::move(name)), script_(std::move(script)), ops_(std::move(ops)) {}
  std::string name() const override { return name_; }
  platform::Status start(App&) override { return {}; }
  void register_operations(std::function<void(std::string, platform::OperationHandler)> add) override {
    for (auto& [op, handler] : ops_) add(op, handler);
  }
  std::string page_script() const override { return script_; }

 private:
  std::string name_, script_;
  std::map<std::string, platform::OperationHandler> ops_;
};

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
      FAIL() << "GUI tests need a display: run them under dbus-run-session -- xvfb-run -a";
    }
    setenv("NO_AT_BRIDGE", "1", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    char tmpl[] = "/tmp/nemla-gtk-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("NEMLA_TRACE", (dir_ + "/trace.log").c_str(), 1);
    config_.identity.product_name = "Test App";
    config_.identity.version = "9.8.7";
    config_.identity.identifier = "chat.nemla.gtk-test";
    config_.main_window.label = "main";
    config_.main_window.page = "index.html";
    config_.main_window.title = "Main";
    config_.main_window.width = 400;
    config_.main_window.height = 300;
  }

  void TearDown() override {
    unsetenv("NEMLA_TRACE");
    if (dir_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    remove_again_at_exit(dir_);
  }

  // The web engine's helper processes outlive a run for a moment and may still
  // write into the data folder; what they leave is removed when the tests end.
  static void remove_again_at_exit(const std::string& dir) {
    static std::vector<std::string> dirs;
    static const bool registered = [] {
      std::atexit([] {
        std::error_code ignored;
        for (const auto& d : dirs) std::filesystem::remove_all(d, ignored);
      });
      return true;
    }();
    (void)registered;
    dirs.push_back(dir);
  }

  // Window classes: "main" may call `main_ops`, "notif-*" may call `notif_ops`.
  void set_classes(std::set<std::string> main_ops, std::set<std::string> notif_ops) {
    config_.window_classes = {{"main", std::move(main_ops)}, {"notif-*", std::move(notif_ops)}};
  }

  // Runs the application until it exits. The pages' "report" calls are recorded
  // and handed to on_report_; a time-out fails the test and ends the run.
  platform::Result<int> run(platform::SetupFn setup = {},
                            std::vector<std::unique_ptr<platform::Service>> services = {}) {
    config_.assets = assets_.table();
    platform::AppBuilder builder;
    for (auto& service : services) builder.add_service(std::move(service));
    builder.set_command_handler(
        [this](const platform::CommandRequest& request, const platform::Responder& respond) {
          host_commands_.push_back(request.name + " " + request.caller.label);
          if (request.name != "report") return false;
          Report report{request.args.value("name", ""), request.args.value("value", Json()),
                        request.caller.label};
          reports_.push_back(report);
          respond(Json(nullptr));
          if (on_report_ && app_ != nullptr) on_report_(*app_, report);
          return true;
        });
    builder.set_setup([this, setup](App& app) -> platform::Status {
      app_ = &app;
      timeout_id_ = g_timeout_add_seconds(timeout_seconds_, on_timeout, this);
      return setup ? setup(app) : platform::Status{};
    });
    auto result = builder.build_and_run(config_, {"gtk_tests"});
    if (timeout_id_ != 0) g_source_remove(timeout_id_);
    timeout_id_ = 0;
    app_ = nullptr;
    return result;
  }

  // Ends the run once every name in `names` has been reported.
  void exit_when_reported(std::set<std::string> names) {
    on_report_ = [this, names](App& app, const Report&) {
      for (const auto& name : names) {
        if (!reported(name)) return;
      }
      app.exit(0);
    };
  }

  bool reported(const std::string& name) const { return find(name) != nullptr; }

  const Report* find(const std::string& name) const {
    for (const auto& r : reports_) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }

  std::vector<Report> all(const std::string& name) const {
    std::vector<Report> out;
    for (const auto& r : reports_) {
      if (r.name == name) out.push_back(r);
    }
    return out;
  }

  Json value(const std::string& name) const {
    const Report* r = find(name);
    return r ? r->value : Json("<not reported>");
  }

  std::vector<std::string> trace_lines() const {
    std::ifstream in(dir_ + "/trace.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The index of the first trace line that starts with `prefix`, or -1.
  long traced_at(const std::string& prefix) const {
    const auto lines = trace_lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
    }
    return -1;
  }

  bool traced(const std::string& line) const {
    for (const auto& l : trace_lines()) {
      if (l == line) return true;
    }
    return false;
  }

  std::string reports_text() const {
    std::string text;
    for (const auto& r : reports_) text += "  " + r.label + ": " + r.name + " = " + r.value.dump() + "\n";
    return text;
  }

  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<GuiTest*>(data);
    self->timeout_id_ = 0;
    ADD_FAILURE() << "the run timed out; reports so far:\n" << self->reports_text();
    if (self->app_ != nullptr) self->app_->exit(99);
    return G_SOURCE_REMOVE;
  }

  TestAssets assets_;
  platform::AppConfig config_;
  std::vector<Report> reports_;
  std::vector<std::string> host_commands_;
  std::function<void(App&, const Report&)> on_report_;
  App* app_ = nullptr;
  guint timeout_id_ = 0;
  unsigned timeout_seconds_ = 120;  // generous: CI runs many GUI tests at once
  std::string dir_;
};

}  // namespace gtk_test
