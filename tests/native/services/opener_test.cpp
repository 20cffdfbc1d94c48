/*
 * Checks the opener service from four sides: opening a URL, showing a file in its folder, the page
 * script that catches link clicks, and starting a detached program. The Opener fixture puts the
 * service over a fake app and a recording launcher, so an accepted call ends in a list instead of
 * a browser and a refused one leaves the list empty. Tests that run the page script do so under
 * node, against a stub page object, and are skipped when node or jsdom is not there. The spawn
 * tests start real shell scripts, which report back through a file that the test polls for.
 */
#include "opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_app.h"
#include "notification_fake_bus.h"
#include "own_environment.h"
#include "page_script_runner.h"
#include "platform/services.h"

namespace {

using platform::Json;

// A launcher that records what it was asked to open.
struct RecordingLauncher {
  // Shared with every function that fn() hands out. Each holds its own reference, so recording
  // does not depend on how long this struct lives.
  std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
  platform::UrlLauncher fn() {
    auto out = opened;
    return [out](const std::string& url) -> platform::Status {
      out->push_back(url);
      return {};
    };
  }
};

// The order of the members matters: the service takes the launcher's function and ops refers to
// the service, so each must be declared after what it uses. The scope list is set before start()
// is called.
class Opener : public ::testing::Test {
 protected:
  Opener() {
    app.mutable_config().open_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
    EXPECT_TRUE(service->start(app).ok());
  }
  // Calls the operation by name with raw JSON, so a test can also pass missing or wrongly typed
  // arguments.
  platform::Result<Json> open(const Json& args) { return ops.call(app, "opener.open_url", args); }

  fake::FakeApp app;
  RecordingLauncher launcher;
  std::unique_ptr<platform::Service> service = platform::make_opener_service({}, launcher.fn());
  fake::Operations ops{*service};
};

// An accepted URL must arrive byte for byte. The upper-case one matches the https scope without
// regard to case, yet is not lowered on the way. Success answers JSON null.
TEST_F(Opener, UrlsInScopeGoToTheLauncherAsTheyStand) {
  EXPECT_EQ(service->name(), "opener");
  const std::vector<std::string> urls = {"https://example.com/path?q=1#x", "http://localhost:8080/",
                                         "mailto:someone@example.com?subject=Hi", "tel:+15551234",
                                         "HTTPS://EXAMPLE.COM/upper"};
  for (const auto& url : urls) {
    auto r = open({{"url", url}});
    ASSERT_TRUE(r.ok()) << url << ": " << r.error().message;
    EXPECT_EQ(*r, Json(nullptr));
  }
  EXPECT_EQ(*launcher.opened, urls);
}

TEST_F(Opener, ShellCharactersReachTheLauncherLiterallyAsOneArgument) {
  const std::string url = "https://example.com/a;rm -rf~$(touch /tmp/pwned)`id`'q'\"dq\"&b|c>d<e";
  // The space above makes it no URL; without it every character goes through.
  const std::string no_space = "https://example.com/a;rm%20-rf~$(touch%20/tmp/pwned)`id`'q'\"dq\"&b|c>d<e";
  // The refused call comes first, so the count of one below also proves that it left nothing with
  // the launcher.
  EXPECT_FALSE(open({{"url", url}}).ok());
  ASSERT_TRUE(open({{"url", no_space}}).ok());
  ASSERT_EQ(launcher.opened->size(), 1u);
  EXPECT_EQ(launcher.opened->front(), no_space);
}

// error_part is only a piece of the expected message. For a refused scheme it includes the quotes,
// so the match is on the scheme as the message names it.
struct RefusedCase {
  const char* name;
  Json args;
  std::string error_part;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture to the table below. Each case gets a new Opener and therefore starts with an
// empty launcher list.
class OpenerRefuses : public Opener, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(OpenerRefuses, WithAClearErrorAndWithoutLaunching) {
  auto r = open(GetParam().args);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find(GetParam().error_part), std::string::npos) << r.error().message;
  EXPECT_TRUE(launcher.opened->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenerRefuses,
    ::testing::Values(
        RefusedCase{"ftp", {{"url", "ftp://example.com/file"}}, "\"ftp\""},
        RefusedCase{"file", {{"url", "file:///etc/passwd"}}, "\"file\""},
        RefusedCase{"javascript", {{"url", "javascript:alert(1)"}}, "\"javascript\""},
        RefusedCase{"scheme_case_folded", {{"url", "JavaScript:alert(1)"}}, "\"javascript\""},
        RefusedCase{"no_scheme", {{"url", "example.com"}}, "not a URL"},
        RefusedCase{"empty", {{"url", ""}}, "not a URL"},
        RefusedCase{"newline", {{"url", "https://example.com/\nx"}}, "control characters"},
        RefusedCase{"nul", {{"url", std::string("https://example.com/\0x", 22)}}, "control characters"},
        RefusedCase{"delete_char", {{"url", "https://example.com/\x7f"}}, "control characters"},
        RefusedCase{"space", {{"url", "https://example.com/a b"}}, "space"},
        RefusedCase{"too_long", {{"url", "https://example.com/" + std::string(8200, 'a')}}, "too long"},
        RefusedCase{"missing_url", Json::object(), "url"},
        RefusedCase{"url_not_a_string", {{"url", 42}}, "url"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Opener, TheLengthLimitIsInclusive) {
  std::string url = "https://example.com/";
  // Fills the 20-byte prefix up to exactly kMaxUrlBytes, so that the single byte added below is
  // what tips it over the limit.
  url += std::string(platform::opener::kMaxUrlBytes - url.size(), 'a');
  EXPECT_TRUE(open({{"url", url}}).ok());
  EXPECT_FALSE(open({{"url", url + "a"}}).ok());
}

TEST_F(Opener, ALauncherFailureIsReported) {
  // The launcher is fixed when a service is made and the fixture's one always succeeds, so this
  // test builds a second service and its own Operations over the same app. The launcher's message
  // must come back with nothing put around it.
  auto failing = platform::make_opener_service(
      {}, [](const std::string&) -> platform::Status { return platform::make_error("no browser"); });
  fake::Operations f(*failing);
  auto r = f.call(app, "opener.open_url", {{"url", "https://example.com/"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "no browser");
}

TEST_F(Opener, RevealRefusesRelativeAndMissingPaths) {
  fake::TempDir dir;
  // A relative path, an absolute one with nothing there, and an empty one; after the loop, no path
  // at all. The empty launcher list shows that a bad path does not fall back to opening some
  // folder.
  for (const std::string& path : {std::string("relative/file"), dir.sub("missing"), std::string()}) {
    auto r = ops.call(app, "opener.reveal_item_in_dir", {{"path", path}});
    EXPECT_FALSE(r.ok()) << path;
  }
  EXPECT_FALSE(ops.call(app, "opener.reveal_item_in_dir", Json::object()).ok());
  EXPECT_TRUE(launcher.opened->empty());
}

TEST_F(Opener, RevealWithoutAFileManagerOnTheBusOpensTheFolder) {
  // Nothing listens at this address, so the file manager cannot be asked and the launcher gets the
  // folder instead. The variable changes after the fixture has started the service, so the test
  // relies on the address being looked up at the time of the reveal.
  fake::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  fake::TempDir dir;
  std::filesystem::create_directories(dir.sub("with space"));
  std::ofstream(dir.sub("with space/item #1.txt")) << "x";
  auto r = ops.call(app, "opener.reveal_item_in_dir", {{"path", dir.sub("with space/item #1.txt")}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(launcher.opened->size(), 1u);
  // The fallback opens the containing folder, not the item, so the file name does not appear. The
  // path is percent-encoded: "with space" becomes with%20space.
  EXPECT_EQ(launcher.opened->front(), "file://" + dir.path() + "/with%20space");
}

TEST_F(Opener, RevealAsksTheFileManagerOnTheBusToShowTheItem) {
  // Declared before its users because locals are destroyed in reverse order: the fake file manager
  // goes and the variable is restored while the bus still exists.
  fake::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  fake::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // Takes the well-known file manager name on the private bus. ShowItems gets an array of URIs and
  // a startup id and returns nothing, so the handler answers with the empty tuple.
  fake::FakeBusService file_manager(
      bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
      [](const std::string&, GVariant*) { return g_variant_new("()"); });
  ASSERT_TRUE(file_manager.ready());
  fake::TempDir dir;
  std::ofstream(dir.sub("report 100%.csv")) << "x";

  auto r = ops.call(app, "opener.reveal_item_in_dir", {{"path", dir.sub("report 100%.csv")}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  auto calls = file_manager.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "ShowItems");
  // Printed without type annotations, so the arguments compare as plain text. In the name the
  // space turns into %20 and the percent sign into %25. The comparison is an EXPECT, which does
  // not leave the test, so the string is freed after a mismatch too.
  gchar* printed = g_variant_print(calls[0].params, FALSE);
  EXPECT_EQ(std::string(printed), "(['file://" + dir.path() + "/report%20100%25.csv'], '')");
  g_free(printed);
  EXPECT_TRUE(launcher.opened->empty()) << "the folder is not opened besides";
}

// A click in the page, described by the link and the event.
struct ClickCase {
  const char* name;
  const char* link_html;   // appended to the body; the click goes to #target
  const char* event_init;  // MouseEvent options
  const char* opened;      // the URL passed to opener.open_url, or null when the page keeps the click
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class OpenerPageScript : public ::testing::TestWithParam<ClickCase> {};

TEST_P(OpenerPageScript, SendsQualifyingLinkClicksToTheOpener) {
  if (!fake::page_runner_available()) GTEST_SKIP() << "node with jsdom is not installed";
  // This launcher is a mere filler: the runner takes only the script text, and the script's invoke
  // calls end in the stub page object.
  auto service = platform::make_opener_service({true}, [](const std::string&) { return platform::Status{}; });
  // The link is put in after install(), so a script that bound itself to the links it found at
  // install time would miss the click. event_init is merged last and can override the defaults.
  // dispatchEvent returns false once a listener has called preventDefault, hence the negation in
  // prevented.
  const std::string scenario = std::string("install();\n") + "window.document.body.innerHTML = `" +
                               GetParam().link_html + "`;\n" +
                               "const ev = new window.MouseEvent('click', Object.assign({ bubbles: true, "
                               "cancelable: true, composed: true }, " +
                               GetParam().event_init + "));\n" +
                               "const kept = window.document.getElementById('target').dispatchEvent(ev);\n"
                               "await settle();\n"
                               "return { prevented: !kept, calls };";
  auto result = fake::run_page_script(service->page_script(), scenario);
  ASSERT_TRUE(result.has_value());
  // A caught click must be both prevented and sent on: sent without being prevented, the page
  // would follow the link as well; prevented without being sent, the click would be lost. A click
  // that does not qualify must show neither.
  if (GetParam().opened) {
    EXPECT_EQ((*result)["prevented"], true);
    // The outer Json::array is needed: a plain braced list holding one pair that starts with a
    // string would be read by nlohmann as an object, not as a list of one call.
    EXPECT_EQ((*result)["calls"],
              Json::array({Json::array({"opener.open_url", {{"url", GetParam().opened}}})}));
  } else {
    EXPECT_EQ((*result)["prevented"], false);
    EXPECT_EQ((*result)["calls"], Json::array());
  }
}

// A click qualifies through a _blank target in either case, or through Ctrl or Shift without any
// target. The link may be an ancestor of the clicked element. /other.html resolves against the
// page's nemla-app address, so its scheme is not one that is sent on. The javascript case needs
// the longer raw-string delimiter because its text contains a closing parenthesis followed by a
// quote, which would end the plain form.
INSTANTIATE_TEST_SUITE_P(
    Table, OpenerPageScript,
    ::testing::Values(
        ClickCase{"blank_https", R"(<a id="target" href="https://example.com/x?y=1" target="_blank">x</a>)",
                  "{}", "https://example.com/x?y=1"},
        ClickCase{"blank_http", R"(<a id="target" href="http://example.com/" target="_BLANK">x</a>)", "{}",
                  "http://example.com/"},
        ClickCase{"blank_mailto", R"(<a id="target" href="mailto:a@example.com" target="_blank">x</a>)", "{}",
                  "mailto:a@example.com"},
        ClickCase{"blank_tel", R"(<a id="target" href="tel:+15551234" target="_blank">x</a>)", "{}",
                  "tel:+15551234"},
        ClickCase{"ctrl_click", R"(<a id="target" href="https://example.com/">x</a>)", "{ ctrlKey: true }",
                  "https://example.com/"},
        ClickCase{"shift_click", R"(<a id="target" href="https://example.com/">x</a>)", "{ shiftKey: true }",
                  "https://example.com/"},
        ClickCase{"inside_the_link",
                  R"(<a href="https://example.com/in" target="_blank"><b id="target">x</b></a>)", "{}",
                  "https://example.com/in"},
        ClickCase{"plain_click", R"(<a id="target" href="https://example.com/">x</a>)", "{}", nullptr},
        ClickCase{"other_target", R"(<a id="target" href="https://example.com/" target="frame">x</a>)", "{}",
                  nullptr},
        ClickCase{"middle_button", R"(<a id="target" href="https://example.com/" target="_blank">x</a>)",
                  "{ button: 1 }", nullptr},
        ClickCase{"ftp_link", R"(<a id="target" href="ftp://example.com/" target="_blank">x</a>)", "{}",
                  nullptr},
        ClickCase{"javascript_link", R"h(<a id="target" href="javascript:void(0)" target="_blank">x</a>)h",
                  "{}", nullptr},
        ClickCase{"local_page_link", R"(<a id="target" href="/other.html" target="_blank">x</a>)", "{}",
                  nullptr},
        ClickCase{"no_href", R"(<a id="target" target="_blank">x</a>)", "{}", nullptr},
        ClickCase{"not_a_link", R"(<span id="target">x</span>)", "{ ctrlKey: true }", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OpenerPageScriptAlone, DoesNothingWithoutThePageObject) {
  if (!fake::page_runner_available()) GTEST_SKIP() << "node with jsdom is not installed";
  auto service = platform::make_opener_service({true}, [](const std::string&) { return platform::Status{}; });
  // The link is of a kind that qualifies in the table above. Without a page object there is nobody
  // to hand the URL to, so preventing the click would lose it. The scenario returns the bare
  // result of dispatchEvent, where true means that nothing called preventDefault.
  auto result = fake::run_page_script(
      service->page_script(),
      "install();\n"
      "window.document.body.innerHTML = '<a id=\"t\" href=\"https://e.com/\" "
      "target=\"_blank\">x</a>';\n"
      "const ev = new window.MouseEvent('click', { bubbles: true, cancelable: true });\n"
      "return window.document.getElementById('t').dispatchEvent(ev);",
      /*with_page_object=*/false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, true) << "the click is left to the page";
}

TEST(OpenerScript, InterceptionIsOnlyAddedWhenAskedFor) {
  auto on = platform::make_opener_service({true}, [](const std::string&) { return platform::Status{}; });
  auto off = platform::make_opener_service({false}, [](const std::string&) { return platform::Status{}; });
  EXPECT_EQ(off->page_script(), "");
  const std::string script = on->page_script();
  // These look only at the script's text, so they still check something where node is not
  // installed and the page tests are skipped.
  EXPECT_NE(script.find("opener.open_url"), std::string::npos);
  EXPECT_NE(script.find("'_blank'"), std::string::npos);
  EXPECT_NE(script.find("addEventListener('click'"), std::string::npos);
}

// The default launcher's way of starting a program: a recorder script stands
// in for the handler and writes down the arguments it got.
TEST(OpenerSpawn, ArgumentsArriveAsOneLiteralArgument) {
  fake::TempDir dir;
  const std::string recorder = dir.sub("recorder");
  const std::string out = dir.sub("out");
  const std::string marker = dir.sub("pwned");
  // The script writes the argument count and the first argument to a temporary name and then
  // renames it. The rename makes the file appear complete, so the wait below can take its mere
  // existence as the sign that writing is over.
  std::ofstream(recorder) << "#!/bin/sh\n{ echo \"$#\"; printf '%s' \"$1\"; } > '" << out << ".tmp'\nmv '"
                          << out << ".tmp' '" << out << "'\n";
  ::chmod(recorder.c_str(), 0700);
  // A semicolon, a command substitution and backquotes would each create the marker file if a
  // shell ever read this text. The two quotes at the end would upset naive quoting.
  const std::string url = "https://x/;touch " + marker + ";$(touch " + marker + ")`touch " + marker + "`'\"";
  ASSERT_TRUE(platform::opener::spawn_detached({recorder, url}).ok());

  // Wait for the detached program to finish writing (it is not our child to wait for).
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(out)) << "the started program wrote nothing within 10 s";
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  // The 1 is the argument count with echo's newline. printf adds none, so the file ends with the
  // URL.
  EXPECT_EQ(got.str(), "1\n" + url);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// The console's web-engine settings stay its own: a program it starts (a browser opening
// a link) gets the environment without them, but with what was set before the console.
TEST(OpenerSpawn, AStartedProgramGetsTheEnvironmentWithoutTheConsolesOwnSettings) {
  namespace env = platform::environment;
  ::setenv("NEMLA_TEST_USERS_OWN", "kept", 1);
  // set_own answers true when it sets a new name and makes it the console's own. For a name that
  // already exists it answers false and leaves the value alone.
  ASSERT_TRUE(env::set_own("NEMLA_TEST_CONSOLES_OWN", "1"));
  EXPECT_FALSE(env::set_own("NEMLA_TEST_USERS_OWN", "replaced")) << "a variable set before is not the console's";
  EXPECT_STREQ(std::getenv("NEMLA_TEST_USERS_OWN"), "kept");
  EXPECT_STREQ(std::getenv("NEMLA_TEST_CONSOLES_OWN"), "1");

  fake::TempDir dir;
  const std::string recorder = dir.sub("recorder");
  const std::string out = dir.sub("env");
  std::ofstream(recorder) << "#!/bin/sh\nenv > '" << out << ".tmp'\nmv '" << out << ".tmp' '" << out << "'\n";
  ::chmod(recorder.c_str(), 0700);
  ASSERT_TRUE(platform::opener::spawn_detached({recorder}).ok());
  // At most 1000 rounds of 10 ms, and it ends as soon as the renamed file is there.
  for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(out)) << "the started program wrote nothing within 10 s";
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  // The user's variable is looked for with its value. The console's is looked for by name alone,
  // so it would be noticed even with an empty value.
  EXPECT_NE(got.str().find("NEMLA_TEST_USERS_OWN=kept"), std::string::npos) << got.str();
  EXPECT_EQ(got.str().find("NEMLA_TEST_CONSOLES_OWN"), std::string::npos) << got.str();

  env::unset_own("NEMLA_TEST_USERS_OWN");
  EXPECT_STREQ(std::getenv("NEMLA_TEST_USERS_OWN"), "kept") << "only the console's own are taken out";
  env::unset_own("NEMLA_TEST_CONSOLES_OWN");
  EXPECT_EQ(std::getenv("NEMLA_TEST_CONSOLES_OWN"), nullptr);
  // The variables and the list of own names outlast a single test, so the test takes out what it
  // added. An empty list also requires that nothing else in this run left a name behind.
  EXPECT_TRUE(env::own_names().empty());
  ::unsetenv("NEMLA_TEST_USERS_OWN");
}

// Although the program runs detached, a failed start must come back in the returned status. An
// empty argument list names no program and is an error too.
TEST(OpenerSpawn, AMissingProgramIsAnError) {
  EXPECT_FALSE(platform::opener::spawn_detached({"/nonexistent/program", "https://x/"}).ok());
  EXPECT_FALSE(platform::opener::spawn_detached({}).ok());
}

}  // namespace
