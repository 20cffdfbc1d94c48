// A later start's arguments reaching the running instance.
#include "second_instance.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace {

using platform::Json;

const std::string kExe = "/usr/bin/nemla-operator";
// The script tests for the hook before calling it, so a page that has not defined
// window.__handleDeepLink yet ignores the link without a script error.
const std::string kHookStart = "if(window.__handleDeepLink){window.__handleDeepLink(";
const std::string kHookEnd = ")}";

// Uses the same function as the code under test, so these lines prove the order and the target
// window only. The text of the script is checked on its own in HookScriptHasTheFixedShape.
std::string eval_line(const std::string& link) { return "eval main " + nemla::deep_link_hook_script(link); }

// The argument of the hook call, read back as JavaScript would read the literal.
std::string hook_argument(const std::string& script) {
  // rfind with position 0 looks only at the start of the script. EXPECT is used because ASSERT
  // cannot return from a function that yields a value.
  EXPECT_EQ(script.rfind(kHookStart, 0), 0u) << script;
  EXPECT_TRUE(script.ends_with(kHookEnd)) << script;
  // Cuts off the fixed start and end, which leaves the quoted literal with its escapes.
  const std::string literal =
      script.substr(kHookStart.size(), script.size() - kHookStart.size() - kHookEnd.size());
  // Parsing throws if the literal is malformed, for example if a quote in the link was left bare,
  // and that fails the test as well.
  return Json::parse(literal).get<std::string>();
}

class SecondInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    main = &app.add_window("main");
    deep_link = &app.add_deep_link_service();
  }
  void start_again(const std::vector<std::string>& args) {
    nemla::handle_second_instance(app, args, "/home/op");
  }

  fake::App app;
  // Both pointers refer to objects that app handed out. The fixture does not own them.
  fake::Window* main = nullptr;
  fake::DeepLinkService* deep_link = nullptr;
};

// The deep-link service is given the arguments even when there is no link among them, with the
// program path included, and before the window is touched.
TEST_F(SecondInstance, WithoutArgumentsShowsAndFocusesOnly) {
  start_again({kExe});
  EXPECT_EQ(app.log, (std::vector<std::string>{"deep-link.handle_args " + kExe, "window.show main",
                                               "window.set_focus main"}));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
}

// The log fixes the full order: service, show, focus, script, event. The service receives the raw
// argument list, while script and event receive the link alone.
TEST_F(SecondInstance, SignInLinkGoesToServiceThenHookThenEvent) {
  const std::string link = "nemla-operator://auth/callback?token=abc&user=7";
  start_again({kExe, link});
  EXPECT_EQ(app.log, (std::vector<std::string>{
                         "deep-link.handle_args " + kExe + " " + link,
                         "window.show main",
                         "window.set_focus main",
                         eval_line(link),
                         "emit deep-link-url " + Json(link).dump(),
                     }));
  ASSERT_EQ(deep_link->handed.size(), 1u);
  EXPECT_EQ(deep_link->handed[0], (std::vector<std::string>{kExe, link}));
  EXPECT_EQ(app.emitted[0].source, "");
}

// All scripts run before the first event is emitted; the two are not paired link by link.
// "--verbose" reaches the service but is otherwise skipped.
TEST_F(SecondInstance, TwoLinksGiveTwoScriptsThenTwoEventsInArgumentOrder) {
  const std::string first = "nemla-operator://auth/callback?token=1";
  const std::string second = "nemla-operator://auth/callback?token=2";
  start_again({kExe, first, "--verbose", second});
  EXPECT_EQ(app.log, (std::vector<std::string>{
                         "deep-link.handle_args " + kExe + " " + first + " --verbose " + second,
                         "window.show main",
                         "window.set_focus main",
                         eval_line(first),
                         eval_line(second),
                         "emit deep-link-url " + Json(first).dump(),
                         "emit deep-link-url " + Json(second).dump(),
                     }));
}

// The comparison is by bytes, case-sensitive and tied to the start of the argument. Nothing after
// the prefix is examined, so the bare prefix and a link with a space both pass.
TEST_F(SecondInstance, OnlyArgumentsStartingWithTheExactPrefixQualify) {
  struct Case {
    std::string arg;
    bool forwarded;
  };
  const Case cases[] = {
      {"nemla-operator://", true},  // exactly the 17 prefix bytes
      {"nemla-operator://auth/callback?token=a&user=b", true},
      {"nemla-operator://x y", true},
      {"NEMLA-operator://auth/callback", false},
      {"Nemla-Operator://auth/callback", false},
      {"--x=nemla-operator://auth/callback", false},
      {" nemla-operator://auth/callback", false},
      {"nemla-operator:/", false},
      {"nemla-operator:", false},
      {"nemla-operator//", false},
      {"https://nemla.chat/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(nemla::is_forwarded_link(c.arg), c.forwarded);
    // The cases share one application, so what the previous case left behind has to go first.
    app.log.clear();
    app.emitted.clear();
    start_again({kExe, c.arg});
    // Each row is checked twice, through the predicate and through the full path, so the two
    // cannot drift apart.
    if (c.forwarded) {
      ASSERT_EQ(app.emitted.size(), 1u);
      EXPECT_EQ(app.emitted[0].payload, Json(c.arg));
      EXPECT_EQ(app.lines("eval main"), std::vector<std::string>{eval_line(c.arg)});
    } else {
      EXPECT_TRUE(app.emitted.empty());
      EXPECT_TRUE(app.lines("eval").empty());
    }
  }
}

// The first argument is skipped by its position, even when it has the form of a link.
TEST_F(SecondInstance, ProgramPathNeverQualifies) {
  start_again({"nemla-operator://pretend-program-path"});
  EXPECT_TRUE(app.emitted.empty());
  EXPECT_TRUE(app.lines("eval").empty());
}

// These links try to break out of the string literal or of the script: quotes, a backslash,
// control characters, a closing script tag. Each must come back from the literal exactly as it
// went in.
TEST_F(SecondInstance, LinkTextReachesHookAndEventUnchanged) {
  const std::string links[] = {
      "nemla-operator://auth/callback?token=a\"b&user=c\\d",
      "nemla-operator://x\xE2\x80\xA8y\xE2\x80\xA9z",  // U+2028, U+2029
      "nemla-operator://a\nb\tc\x01",
      "nemla-operator://</script><script>alert(1)</script>",
      "nemla-operator://\"),alert(1),(\"",
      "nemla-operator://ünïcödé/Путь",
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    app.log.clear();
    app.emitted.clear();
    start_again({kExe, link});
    const std::vector<std::string> evals = app.lines("eval main ");
    // Must hold before evals[0] is read.
    ASSERT_EQ(evals.size(), 1u);
    const std::string script = evals[0].substr(std::string("eval main ").size());
    EXPECT_EQ(hook_argument(script), link);
    // The line and paragraph separators are written escaped in the script.
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
    ASSERT_EQ(app.emitted.size(), 1u);
    EXPECT_EQ(app.emitted[0].payload.get<std::string>(), link);
  }
}

TEST_F(SecondInstance, HookScriptHasTheFixedShape) {
  EXPECT_EQ(
      nemla::deep_link_hook_script("nemla-operator://auth/callback?token=t"),
      "if(window.__handleDeepLink){window.__handleDeepLink(\"nemla-operator://auth/callback?token=t\")}");
  EXPECT_EQ(nemla::deep_link_hook_script("nemla-operator://\xE2\x80\xA8"),
            "if(window.__handleDeepLink){window.__handleDeepLink(\"nemla-operator://\\u2028\")}");
}

// The byte 0xFF never occurs in valid UTF-8. It alone becomes U+FFFD, while the "a" before it and
// the "b" after it stay.
TEST_F(SecondInstance, ArgumentThatIsNotUtf8IsForwardedWithReplacementCharacters) {
  // The byte is added as a single char because in "\xFFb" the hex escape would take in the "b"
  // too. The expected text below is split for the same reason.
  const std::string link = std::string("nemla-operator://a") + '\xFF' + "b";
  start_again({kExe, link});
  const std::string expected =
      "nemla-operator://a\xEF\xBF\xBD"
      "b";  // U+FFFD
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].payload.get<std::string>(), expected);
  const auto evals = app.lines("eval main ");
  ASSERT_EQ(evals.size(), 1u);
  // 10 is the length of "eval main ".
  EXPECT_EQ(hook_argument(evals[0].substr(10)), expected);
}

// Uses an application of its own that has neither a main window nor a deep-link service. The event
// is then the only line in the log: nothing is shown, and no script goes to the other window.
TEST_F(SecondInstance, WithoutMainWindowEventsStillGoOut) {
  fake::App bare;
  bare.add_window("notif-1");
  const std::string link = "nemla-operator://auth/callback?token=z";
  nemla::handle_second_instance(bare, {kExe, link}, "/");
  EXPECT_EQ(bare.log, (std::vector<std::string>{"emit deep-link-url " + Json(link).dump()}));
}

// The fake logs a call even when it is set to fail, so the log shows that every step was still
// tried, for both links.
TEST_F(SecondInstance, FailuresAreDroppedAndTheNextStepFollows) {
  main->failing = {"show", "set_focus", "eval"};
  app.fail_emit = true;
  const std::string a = "nemla-operator://a";
  const std::string b = "nemla-operator://b";
  start_again({kExe, a, b});
  EXPECT_EQ(app.lines("eval main "), (std::vector<std::string>{eval_line(a), eval_line(b)}));
  EXPECT_EQ(app.emitted.size(), 2u);
  EXPECT_EQ(app.lines("window."), (std::vector<std::string>{"window.show main", "window.set_focus main"}));
}

// The unminimise step sits between show and focus. It appears only for a minimised window; the
// tests above have no such line.
TEST_F(SecondInstance, AMinimisedMainWindowComesBackUnminimisedAndFocused) {
  main->minimized = true;
  start_again({kExe});
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->focused);
  EXPECT_EQ(app.lines("window."),
            (std::vector<std::string>{"window.show main", "window.unminimize main", "window.set_focus main"}));
}

// Does not use the fixture, which would register the service. Without one the hand-over is
// skipped, and script and event follow as usual.
TEST(SecondInstanceWithoutDeepLinkService, StillForwards) {
  fake::App app;
  app.add_window("main");
  nemla::handle_second_instance(app, {kExe, "nemla-operator://q"}, "/");
  EXPECT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.lines("eval").size(), 1u);
}

}  // namespace
