#include "second_instance.h"

#include "main_window.h"
#include "platform/services.h"

namespace nemla {

namespace {

// JSON can only carry valid UTF-8: invalid bytes of a command-line argument
// become U+FFFD instead of making the encoder throw.
std::string json_string_literal(const std::string& text) {
  std::string literal = platform::Json(text).dump(-1, ' ', false, platform::Json::error_handler_t::replace);
  // U+2028 and U+2029 end a line in older script engines; write them escaped.
  for (const auto& [raw, escaped] :
       {std::pair{"\xE2\x80\xA8", "\\u2028"}, std::pair{"\xE2\x80\xA9", "\\u2029"}}) {
    for (std::size_t at = literal.find(raw); at != std::string::npos; at = literal.find(raw, at + 6)) {
      literal.replace(at, 3, escaped);
    }
  }
  return literal;
}

// The link as the pages receive it: the argument itself when it is valid UTF-8.
std::string link_payload(const std::string& arg) {
  return platform::Json::parse(json_string_literal(arg)).get<std::string>();
}

std::vector<std::string> forwarded_links(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  // The program path comes first and never counts.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (is_forwarded_link(args[i])) links.push_back(link_payload(args[i]));
  }
  return links;
}

void hand_to_deep_link_service(platform::App& app, const std::vector<std::string>& args) {
  auto* deep_link = dynamic_cast<platform::DeepLinkService*>(app.service("deep-link"));
  if (deep_link != nullptr) deep_link->handle_args(args);
}

}  // namespace

bool is_forwarded_link(std::string_view arg) { return arg.starts_with(kLinkPrefix); }

std::string deep_link_hook_script(const std::string& link) {
  return "if(window.__handleDeepLink){window.__handleDeepLink(" + json_string_literal(link) + ")}";
}

void handle_second_instance(platform::App& app, const std::vector<std::string>& args,
                            const std::string& cwd) {
  (void)cwd;
  hand_to_deep_link_service(app, args);
  const std::vector<std::string> links = forwarded_links(args);

  if (platform::Window* main = app.window(kMainWindow)) {
    show_and_focus_main(app);
    for (const std::string& link : links) (void)main->eval(deep_link_hook_script(link));
  }
  for (const std::string& link : links) (void)app.emit("deep-link-url", platform::Json(link));
}

}  // namespace nemla
