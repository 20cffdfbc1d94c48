// Page addresses, window labels and the injected page script.
#include "page_address.h"

#include <gtest/gtest.h>

#include "page_script.h"

namespace {

using namespace platform::gtk;

// Checks the string rules behind local pages without opening a window: which page names become
// addresses of the local origin, which window labels are accepted, what the injected script
// carries, and which pages receive a service's script. The tests call the functions directly on
// literal input and share no state, so their order does not matter.
TEST(LocalPageUri, RelativePathsBecomeLocalAddresses) {
  // A leading slash is optional, a query is kept, and a full local address comes back unchanged.
  const std::pair<const char*, const char*> accepted[] = {
      {"index.html", "nemla-app://localhost/index.html"},
      {"/notification.html?x=1", "nemla-app://localhost/notification.html?x=1"},
      {"lang/en.json", "nemla-app://localhost/lang/en.json"},
      {"nemla-app://localhost/a.html", "nemla-app://localhost/a.html"},
  };
  for (const auto& [page, uri] : accepted) {
    auto got = local_page_uri(page);
    // Stops here on an error, because the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << page << ": " << got.error().message;
    EXPECT_EQ(*got, uri);
  }
}

TEST(LocalPageUri, EverythingElseIsRefused) {
  for (const char* page :
       {"", "https://remote.example/", "//remote.example/x", "javascript:alert(1)", "file:///etc/passwd",
        "nemla-app://other/x", "a\\b.html", "data:text/html,x", "x\n.html"}) {
    EXPECT_FALSE(local_page_uri(page).ok()) << page;
  }
}

TEST(WindowLabel, Validity) {
  for (const char* label : {"main", "notif-1700000000000", "a_b", "x/y:z"})
    EXPECT_TRUE(valid_window_label(label)) << label;
  for (const char* label : {"", "with space", "quote\"", "<b>", "notif-\n"})
    EXPECT_FALSE(valid_window_label(label)) << label;
  // All 129 characters are valid ones, so only the length can cause the refusal.
  EXPECT_FALSE(valid_window_label(std::string(129, 'a')));
}

// The label contains a quote and a closing script tag. Both must come out escaped, or the label
// could end the JSON string or a surrounding script element.
TEST(PageScript, CarriesLabelAndKeyAsJson) {
  const std::string script = global_page_script("main\"</script>", "0123abcd");
  EXPECT_EQ(script.rfind("(", 0), 0u);
  EXPECT_NE(script.find("(function (init)"), std::string::npos);
  EXPECT_NE(script.find(R"("key":"0123abcd")"), std::string::npos);
  EXPECT_NE(script.find(R"("label":"main\"\u003c/script\u003e")"), std::string::npos);
  EXPECT_EQ(script.find("</script>"), std::string::npos);
  // With the opening parenthesis checked above, this shows the script is a function expression
  // that is called at once.
  EXPECT_EQ(script.substr(script.size() - 2), ");");
}

TEST(PageScript, TellsThePageWhetherDeveloperToolsAreOn) {
  EXPECT_NE(global_page_script("main", "k").find(R"("devtools":false)"), std::string::npos);
  EXPECT_NE(global_page_script("main", "k", true).find(R"("devtools":true)"), std::string::npos);
}

TEST(PageScript, TellsThePageWhetherItsWindowIsSeeThrough) {
  EXPECT_NE(global_page_script("notif-1", "k").find(R"("transparent":false)"), std::string::npos);
  // The third argument is the developer tools switch, so it has to be given to reach the
  // transparency one.
  EXPECT_NE(global_page_script("notif-1", "k", false, true).find(R"("transparent":true)"), std::string::npos);
}

// A service's page script goes only to pages that may call the service: its calls
// from any other page would only be refused.
TEST(PageScript, ServiceScriptsGoToPagesThatMayCallTheService) {
  std::vector<platform::WindowClass> classes(2);
  classes[0].label_pattern = "main";
  classes[0].permitted_operations = {"notification.is_permission_granted", "deep_link.get_current", "window.show"};
  classes[1].label_pattern = "notif-*";
  classes[1].permitted_operations = {"window.close", "event.emit"};
  struct Case {
    const char* label;
    const char* service;
    bool gets_script;
  };
  // The hyphen in "deep-link" matches the underscore in "deep_link.get_current". "notificatio"
  // gets nothing, since the whole name before the dot must match, and "other" fits no window
  // class.
  const Case cases[] = {
      {"main", "notification", true},        {"main", "deep-link", true},  {"main", "opener", false},
      {"notif-1", "notification", false},    {"notif-1", "window", true},  {"notif-1", "deep-link", false},
      {"other", "notification", false},      {"main", "notificatio", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.service);
    EXPECT_EQ(may_call_service(classes, c.label, c.service), c.gets_script);
  }
}

TEST(PageScript, KeysAreFreshAndComparedExactly) {
  const std::string a = new_page_key(), b = new_page_key();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(keys_equal(a, a));
  EXPECT_FALSE(keys_equal(a, b));
  // A key cut to 31 of its 32 characters must not pass as a match.
  EXPECT_FALSE(keys_equal(a, a.substr(0, 31)));
  EXPECT_FALSE(keys_equal("", "x"));
}

}  // namespace
