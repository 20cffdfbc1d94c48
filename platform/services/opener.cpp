// The opener service: URLs inside the configured scope go to the system's default
// handler; files are shown in their folder. Nothing passes through a shell.
#include "opener.h"

#include <thread>

#include "platform/services.h"

namespace platform {
namespace {

Result<std::string> string_arg(const Json& args, const char* op, const char* key) {
  if (!args.is_object()) return make_error(std::string(op) + " needs an object of arguments");
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return make_error(std::string(op) + " needs a " + key + " string");
  return it->get<std::string>();
}

class OpenerService : public Service {
 public:
  OpenerService(OpenerOptions options, UrlLauncher launcher)
      : options_(options),
        launcher_(launcher ? std::move(launcher) : UrlLauncher(opener::open_with_default_handler)) {}

  std::string name() const override { return "opener"; }
  Status start(App&) override { return {}; }

  void register_operations(std::function<void(std::string, OperationHandler)> add) override {
    UrlLauncher launch = launcher_;
    add("opener.open_url", [launch](App& app, const CommandRequest& req, const Responder& respond) {
      auto url = string_arg(req.args, "opener.open_url", "url");
      if (!url) return respond(url.error());
      if (auto ok = opener::check_url(app.config().open_url_scope, *url); !ok) return respond(ok.error());
      auto st = launch(*url);
      respond(st ? Result<Json>(Json(nullptr)) : Result<Json>(st.error()));
    });
    add("opener.reveal_item_in_dir", [launch](App&, const CommandRequest& req, const Responder& respond) {
      auto path = string_arg(req.args, "opener.reveal_item_in_dir", "path");
      if (!path) return respond(path.error());
      auto uri = opener::item_uri(*path);
      if (!uri) return respond(uri.error());
      // The bus call may take a moment: answer from a worker thread.
      std::thread([launch, respond, item = *uri, folder = opener::folder_uri(*path)] {
        if (opener::show_in_file_manager(item)) return respond(Json(nullptr));
        auto st = launch(folder);  // no file manager on the bus: open the folder itself
        respond(st ? Result<Json>(Json(nullptr)) : Result<Json>(st.error()));
      }).detach();
    });
  }

  std::string page_script() const override {
    return options_.intercept_link_clicks ? opener::link_interception_script() : std::string();
  }

 private:
  OpenerOptions options_;
  UrlLauncher launcher_;
};

}  // namespace

std::unique_ptr<Service> make_opener_service(OpenerOptions options, UrlLauncher launcher) {
  return std::make_unique<OpenerService>(options, std::move(launcher));
}

}  // namespace platform
