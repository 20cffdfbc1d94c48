// The running application on GTK 3 + WebKitGTK 4.1: windows by label, trays, the
// operation registry, the web context shared by every window. Internal to the
// backend; the host and the services see it as platform::App.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app_parts.h"
#include "platform/app.h"
#include "post_queue.h"

namespace platform::gtk {

class WebWindow;

class GtkApp final : public App {
 public:
  GtkApp(AppBuilder::Parts& parts, AppConfig config, std::vector<std::string> args);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  Result<int> run();

  // App
  const AppConfig& config() const override { return config_; }
  Window* window(std::string_view label) override;
  std::vector<Window*> windows() override;
  Result<Window*> create_window(const WindowSettings& settings) override;
  Status emit(const std::string& event, const Json& payload, const std::string& source = "") override;
  Status emit_to(const std::string& target, const std::string& event, const Json& payload,
                 const std::string& source = "") override;
  Result<Tray*> create_tray(TraySettings settings) override;
  Tray* tray(std::string_view id) override;
  Service* service(std::string_view name) override;
  void post(std::function<void()> fn) override;
  void exit(int code) override;
  std::string data_dir() const override;
  const std::vector<std::string>& args() const override { return args_; }

  // Backend
  WebWindow* web_window(std::string_view label);
  const OperationHandler* operation(std::string_view name) const;
  const CommandHandler& command_handler() const { return parts_.command_handler; }
  // The page scripts of the services that a page of window `label` may call: a page
  // that may not call a service gets no script of it (which would only be refused).
  std::vector<std::string> service_page_scripts(std::string_view label) const;
  WebKitWebContext* web_context() const { return context_; }
  // The view whose web process the window `label` joins as it is created (see
  // web_process.h); nullptr: a process of its own.
  WebKitWebView* process_sharing_view(const std::string& label);
  const std::shared_ptr<PostQueue>& post_queue() const { return queue_; }
  // Called by a window whose toolkit window is gone: it leaves the label map.
  void forget_window(const std::string& label);

 private:
  Status start_services();
  void collect_operations();
  Status create_context();
  Result<std::string> make_scratch_data_dir() const;
  void on_loop_ready();
  void shut_down();

  AppBuilder::Parts& parts_;
  AppConfig config_;
  std::vector<std::string> args_;
  std::shared_ptr<PostQueue> queue_;
  std::map<std::string, OperationHandler, std::less<>> operations_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::vector<std::unique_ptr<WebWindow>> closed_windows_;
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays_;
  WebKitWebContext* context_ = nullptr;
  std::string scratch_data_;  // the web views' folder for this run only, when the data folder is unusable
  GMainLoop* loop_ = nullptr;
  bool quit_requested_ = false;
  int exit_code_ = 0;
};

}  // namespace platform::gtk
