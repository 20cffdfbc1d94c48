// The desktop services the platform offers, in the form the host registers them.
// Each is a Service (app.h) with its page operations; the host reaches some of
// them natively through the small interfaces below.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"

namespace platform {

// Called on the event-loop thread of the running instance with a later start's
// arguments (program path first) and working directory.
using SecondInstanceCallback =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// Link-scheme service: start links and links handed over by later starts.
class DeepLinkService : public Service {
 public:
  // A list of the program path and exactly one argument that parses as a URL of
  // a configured scheme makes that URL current and reports it to the pages
  // ("deep-link://new-url" event); any other list is ignored.
  virtual void handle_args(const std::vector<std::string>& args) = 0;
  virtual std::vector<std::string> current() const = 0;
};

struct OpenerOptions {
  bool intercept_link_clicks = true;
};

// Starts the system's default handler for a URL without a shell. Replaceable in tests.
using UrlLauncher = std::function<Status(const std::string& url)>;

std::unique_ptr<Service> make_single_instance_service(SecondInstanceCallback callback);
std::unique_ptr<DeepLinkService> make_deep_link_service();
std::unique_ptr<Service> make_opener_service(OpenerOptions options, UrlLauncher launcher = {});
std::unique_ptr<Service> make_autostart_service(std::vector<std::string> extra_args);
std::unique_ptr<Service> make_store_service();
std::unique_ptr<Service> make_notification_service();
std::unique_ptr<Service> make_dialog_service();  // GTK backend
std::unique_ptr<Service> make_process_service();
std::unique_ptr<Service> make_updater_service();

// The host's secret protection for the page (commands "protect_secret" and
// "unprotect_secret", main window's local page only).
class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  virtual Result<std::string> protect(const std::string& clear) = 0;
  virtual Result<std::string> unprotect(const std::string& sealed) = 0;
};
std::unique_ptr<SecretProtector> make_secret_protector(const std::string& data_dir, const std::string& app_id);

}  // namespace platform
