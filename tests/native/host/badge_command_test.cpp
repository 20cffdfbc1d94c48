// The page command update_tray_badge as dispatch_command receives it.
#include <gtest/gtest.h>

#include "commands.h"
#include "fake_platform.h"
#include "host_test_util.h"
#include "setup.h"
#include "tray.h"

namespace {

using platform::Json;

// Sends update_tray_badge through nemla::dispatch_command and checks three things: whether the
// name was taken, the answer the page gets, and what reached the tray. The fixture runs
// nemla::setup_app on a fake app first, so its tests start with the tray that set-up created.
// Set-up and earlier calls write to the same log, so the fixture's tests clear app.log before the
// calls they judge. Two tests build their own app instead: one has no tray, the other names a
// different window as the caller.
class BadgeCommand : public ::testing::Test {
 protected:
  // The main window has to exist before setup_app, which fails without it. The tray pointer is
  // borrowed; app owns the tray.
  void SetUp() override {
    app.add_window("main");
    ASSERT_TRUE(nemla::setup_app(app).ok());
    host.app = &app;
    tray = app.tray_named("main-tray");
    ASSERT_NE(tray, nullptr);
  }

  // The responder keeps the address of the local reply, so the answer must arrive while
  // dispatch_command is still running. The return value goes to handled, where the next send
  // overwrites it.
  host_test::Reply send(const std::string& name, const Json& args) {
    host_test::Reply reply;
    handled = nemla::dispatch_command(host, host_test::request(name, args), reply.responder());
    return reply;
  }

  fake::App app;
  nemla::HostContext host;
  fake::Tray* tray = nullptr;
  bool handled = false;
};

struct CountCase {
  const char* args;  // the argument object as a page sends it
  bool accepted;
  // Null in rejected rows, where neither this nor icon_size is read.
  const char* tooltip;  // after the call, starting from a badge of 7
  std::uint32_t icon_size;
};

TEST_F(BadgeCommand, ReadsCountAsUnsigned32BitInteger) {
  // The edges of the range are 0 and 4294967295, which is 2^32 - 1; one more is refused. 5.0 is
  // refused although it is whole, because it is written as a fraction. Unknown keys are ignored,
  // and the key's case matters.
  const CountCase cases[] = {
      {R"({"count":0})", true, "Nemla.Chat Operator", 128},  // the logo at the tray's size
      {R"({"count":1})", true, "Nemla.Chat Operator (1 непрочитанных)", 64},
      {R"({"count":4294967295})", true, "Nemla.Chat Operator (4294967295 непрочитанных)", 64},
      {R"({"count":12, "extra":"x"})", true, "Nemla.Chat Operator (12 непрочитанных)", 64},
      {R"({"count":-1})", false, nullptr, 0},
      {R"({"count":2.5})", false, nullptr, 0},
      {R"({"count":5.0})", false, nullptr, 0},
      {R"({"count":4294967296})", false, nullptr, 0},
      {R"({"count":18446744073709551615})", false, nullptr, 0},
      {R"({"count":1e30})", false, nullptr, 0},
      {R"({"count":"5"})", false, nullptr, 0},
      {R"({"count":true})", false, nullptr, 0},
      {R"({"count":null})", false, nullptr, 0},
      {R"({"count":[1]})", false, nullptr, 0},
      {R"({})", false, nullptr, 0},
      {R"({"Count":1})", false, nullptr, 0},
      {R"(null)", false, nullptr, 0},
      {R"([1])", false, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // A known badge of 7, set directly, lets a refused call prove that it left the old state in
    // place.
    nemla::update_tray_badge(app, 7);
    app.log.clear();

    host_test::Reply reply = send("update_tray_badge", Json::parse(c.args));

    // A bad argument still counts as handled: the name matched, and the error travels in the
    // reply.
    EXPECT_TRUE(handled);
    ASSERT_EQ(reply.calls, 1);
    if (c.accepted) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_TRUE(reply.result->value().is_null());
      EXPECT_EQ(tray->tooltip, c.tooltip);
      EXPECT_EQ(tray->icon.width, c.icon_size);
      EXPECT_EQ(tray->icon.height, c.icon_size);
    } else {
      // The message has to name the argument, even when the arguments are null or an array.
      EXPECT_NE(reply.error().find("count"), std::string::npos) << reply.error();
      EXPECT_TRUE(app.lines("tray.").empty());
      EXPECT_EQ(tray->tooltip, "Nemla.Chat Operator (7 непрочитанных)");
      EXPECT_EQ(tray->icon.width, 64u);
    }
  }
}

TEST_F(BadgeCommand, OnlyTheExactNameIsHandled) {
  // Near misses by case, surrounding space, one letter too many or too few, and a prefix, plus the
  // empty name.
  const char* names[] = {
      "Update_tray_badge", "update_tray_badge ", "update_tray_badgex",     " update_tray_badge",
      "update_tray_badg",  "UPDATE_TRAY_BADGE",  "tray.update_tray_badge", ""};
  for (const char* name : names) {
    SCOPED_TRACE(std::string("\"") + name + "\"");
    app.log.clear();
    host_test::Reply reply = send(name, Json{{"count", 3}});
    EXPECT_FALSE(handled);
    // For a name it does not take, dispatch_command returns false and leaves the responder
    // uncalled.
    EXPECT_EQ(reply.calls, 0);
    EXPECT_TRUE(app.log.empty());
  }
}

TEST_F(BadgeCommand, SetsImageThenTooltipOnEveryCallEvenWithTheSameCount) {
  app.log.clear();
  send("update_tray_badge", Json{{"count", 2}});
  send("update_tray_badge", Json{{"count", 2}});
  send("update_tray_badge", Json{{"count", 0}});
  // The second call with 2 repeats both lines, so an unchanged count is not skipped. Zero brings
  // back the larger logo and the tooltip without a number.
  const std::vector<std::string> expected = {
      "tray.set_icon 64x64",     "tray.set_tooltip Nemla.Chat Operator (2 непрочитанных)",
      "tray.set_icon 64x64",     "tray.set_tooltip Nemla.Chat Operator (2 непрочитанных)",
      "tray.set_icon 128x128",   "tray.set_tooltip Nemla.Chat Operator",
  };
  EXPECT_EQ(app.log, expected);
}

TEST_F(BadgeCommand, TrayFailuresStillAnswerNull) {
  tray->fail_set_icon = true;
  tray->fail_set_tooltip = true;
  app.log.clear();
  host_test::Reply reply = send("update_tray_badge", Json{{"count", 9}});
  // Tray errors are not passed on to the page; it gets the same null as after a success.
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply.result->value().is_null());
  // The tooltip is attempted even though the image could not be set.
  EXPECT_EQ(app.lines("tray."),
            (std::vector<std::string>{"tray.set_icon 64x64",
                                      "tray.set_tooltip Nemla.Chat Operator (9 непрочитанных)"}));
}

// setup_app is not run here, so no tray exists. The command must still answer, and must not create
// a tray.
TEST(BadgeCommandWithoutTray, AnswersNullAndTouchesNothing) {
  fake::App app;
  nemla::HostContext host;
  host.app = &app;
  host_test::Reply reply;
  EXPECT_TRUE(nemla::dispatch_command(host, host_test::request("update_tray_badge", Json{{"count", 4}}),
                                      reply.responder()));
  ASSERT_TRUE(reply.ok());
  EXPECT_TRUE(reply.result->value().is_null());
  EXPECT_TRUE(app.log.empty());
}

TEST(BadgeCommandCallers, AnyWindowMayCallIt) {
  fake::App app;
  app.add_window("main");
  ASSERT_TRUE(nemla::setup_app(app).ok());
  nemla::HostContext host;
  host.app = &app;
  host_test::Reply reply;
  // The label "notif-1" exists only in the request; no such window was added to the app.
  EXPECT_TRUE(nemla::dispatch_command(
      host, host_test::request("update_tray_badge", Json{{"count", 5}}, "notif-1"), reply.responder()));
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(app.tray_named("main-tray")->tooltip, "Nemla.Chat Operator (5 непрочитанных)");
}

}  // namespace
