// The link-scheme service: a link of one of the configured schemes, given as the
// program's only argument, becomes the current link; one handed over by a later
// start becomes current too and is reported to the pages.
#include <algorithm>
#include <mutex>

#include "deep_link_url.h"
#include "platform/services.h"

namespace platform {
namespace {

// The link in `args` (program path first) when the list holds exactly one
// argument and that argument is a URL of one of `schemes` (any letter case).
std::optional<std::string> link_in(const std::vector<std::string>& args,
                                   const std::vector<std::string>& schemes) {
  if (args.size() != 2 || !is_plain_url(args[1])) return std::nullopt;
  auto scheme = url_scheme(args[1]);
  bool known = std::any_of(schemes.begin(), schemes.end(), [&](const std::string& s) {
    return url_scheme(s + ":") == scheme;  // configured names compared in lower case too
  });
  if (!known) return std::nullopt;
  return args[1];
}

class DeepLink : public DeepLinkService {
 public:
  std::string name() const override { return "deep-link"; }

  Status start(App& app) override {
    std::lock_guard<std::mutex> lock(mu_);
    app_ = &app;
    schemes_ = app.config().deep_link.schemes;
    if (auto link = link_in(app.args(), schemes_)) current_ = {*link};
    return {};
  }

  void handle_args(const std::vector<std::string>& args) override {
    App* app = nullptr;
    std::optional<std::string> link;
    {
      std::lock_guard<std::mutex> lock(mu_);
      link = link_in(args, schemes_);
      if (!link) return;
      current_ = {*link};
      app = app_;
    }
    if (app) app->emit("deep-link://new-url", Json::array({*link}));
  }

  std::vector<std::string> current() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return current_;
  }

  void register_operations(std::function<void(std::string, OperationHandler)> add) override {
    add("deep_link.get_current", [this](App&, const CommandRequest&, const Responder& respond) {
      auto links = current();
      respond(links.empty() ? Json(nullptr) : Json(links));
    });
  }

 private:
  mutable std::mutex mu_;
  App* app_ = nullptr;
  std::vector<std::string> schemes_;
  std::vector<std::string> current_;
};

}  // namespace

std::unique_ptr<DeepLinkService> make_deep_link_service() { return std::make_unique<DeepLink>(); }

}  // namespace platform
