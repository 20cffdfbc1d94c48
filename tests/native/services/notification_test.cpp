/*
 * Tests the notification service from both ends: its operations, called directly against a private
 * message bus, and its page script, run in a JavaScript page environment. For the bus tests a
 * dbus-daemon is started, its address is put in the environment, and a fake server registered
 * there records each call it receives and answers from a reply function. The tests then compare
 * the operation's result with the recorded Notify parameters. The script tests set prepared
 * answers for the operations and look at the calls, events and permission values that come back.
 */
#include "notification.h"

#include <gtest/gtest.h>

#include "fake_app.h"
#include "notification_fake_bus.h"
#include "page_script_runner.h"
#include "platform/services.h"

namespace {

using platform::Json;

// GDBus checks incoming calls against this description before the fake sees them, so a Notify
// whose parameters are not (susssasa{sv}i) gets an error and is not recorded. That is why the
// tests can unpack the parameters without checking their type first.
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "</interface></node>";

// A notification server that reads body markup (or not) and may refuse to show.
fake::FakeBusService::Reply server(bool body_markup, bool refuse_notify = false) {
  // Captures by value because the function outlives this call and runs later on the fake service's
  // thread. A null result is sent to the caller as a D-Bus error. The ^as format copies the
  // strings, so the local arrays may end with the call.
  return [=](const std::string& method, GVariant*) -> GVariant* {
    if (method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "tests", "1", "1.2");
    if (method == "GetCapabilities") {
      const gchar* with[] = {"body", "body-markup", nullptr};
      const gchar* without[] = {"body", nullptr};
      return g_variant_new("(^as)", body_markup ? with : without);
    }
    if (method == "Notify" && !refuse_notify) return g_variant_new("(u)", 7u);
    return nullptr;
  };
}

// The service is made anew for each test, before the test body sets any environment variable. It
// is declared before ops, which refers to it, and is therefore destroyed after it.
class Notification : public ::testing::Test {
 protected:
  platform::Result<Json> call(const std::string& op, Json args = Json::object()) {
    return ops.call(app, op, args);
  }

  fake::FakeApp app;
  std::unique_ptr<platform::Service> service = platform::make_notification_service();
  fake::Operations ops{*service};
};

// Without a reachable bus the two permission operations still succeed and answer false and
// "denied"; only notify returns an error.
TEST_F(Notification, WithoutABusPermissionIsDeniedAndNotifyFailsCleanly) {
  EXPECT_EQ(service->name(), "notification");
  // The service already exists at this point, so the address has to be looked up when an operation
  // is called, not when the service is made.
  fake::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  EXPECT_EQ(*call("notification.is_permission_granted"), Json(false));
  EXPECT_EQ(*call("notification.request_permission"), Json("denied"));
  auto r = call("notification.notify", {{"title", "t"}, {"body", "b"}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().message.empty());
}

// With no address in the environment, a client may still look for a socket in XDG_RUNTIME_DIR.
// Pointing that at an empty folder closes this way too, and the error must name the missing
// session bus.
TEST_F(Notification, NoBusAddressAnywhereMeansNoBusAndNothingIsLaunched) {
  fake::TempDir runtime;
  fake::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  fake::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
  EXPECT_EQ(*call("notification.is_permission_granted"), Json(false));
  auto r = call("notification.notify", {{"title", "t"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("no session bus"), std::string::npos) << r.error().message;
}

// The daemon runs, but nobody owns the notification name and its configuration lists no service
// folders, so it cannot start a server on demand. A working bus alone must not count as
// permission.
TEST_F(Notification, ABusWithoutANotificationServerIsDenied) {
  // The bus is declared first in these tests so that it is destroyed last: a fake service declared
  // after it can still close its connection to a running daemon.
  fake::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  fake::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  EXPECT_EQ(*call("notification.is_permission_granted"), Json(false));
  EXPECT_EQ(*call("notification.request_permission"), Json("denied"));
  EXPECT_FALSE(call("notification.notify", {{"title", "t"}}).ok());
}

TEST_F(Notification, NotifyReachesTheServerWithTheBodyEscapedForMarkup) {
  fake::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  fake::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  fake::FakeBusService notifications(bus.address(), "org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications", kXml, server(/*body_markup=*/true));
  // Ready means that the object is registered and the bus answered the name request. Without this
  // check, a fake that failed to start would look like a fault of the service.
  ASSERT_TRUE(notifications.ready());

  EXPECT_EQ(*call("notification.is_permission_granted"), Json(true));
  EXPECT_EQ(*call("notification.request_permission"), Json("granted"));
  auto r = call("notification.notify", {{"title", "Tom & <i>Jerry</i>"},
                                        {"body", "a <b>bold</b> & <a href='x'>link</a> <img src=x> > end"},
                                        {"icon", "dialog-information"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, Json(nullptr));

  const char *app_name, *icon, *summary, *body;
  // Both start with values other than the expected 0 and -1, so the checks below pass only if the
  // message was really unpacked.
  guint32 replaces = 1;
  gint32 timeout = 0;
  GVariant* notify = nullptr;
  // calls() returns a copy of the list, but the params pointers in it stay owned by the fake
  // server, so notify remains valid after the loop. If there were several Notify calls, the last
  // would win.
  for (auto& c : notifications.calls())
    if (c.method == "Notify") notify = c.params;
  ASSERT_NE(notify, nullptr);
  // The &s formats borrow text from the message without copying, so these pointers must not
  // outlive the fake server. The actions and hints are skipped by passing null.
  g_variant_get(notify, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary, &body, nullptr,
                nullptr, &timeout);
  EXPECT_STREQ(app_name, "Nemla Operator");
  EXPECT_EQ(replaces, 0u);
  EXPECT_STREQ(icon, "dialog-information");
  EXPECT_STREQ(summary, "Tom & <i>Jerry</i>") << "the summary is plain text for every server";
  EXPECT_STREQ(body,
               "a &lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href='x'&gt;link&lt;/a&gt; &lt;img src=x&gt; &gt; end");
  // In the notification protocol, -1 leaves the display time to the server, and the 0 checked
  // above means that no earlier notification is replaced.
  EXPECT_EQ(timeout, -1);
}

TEST_F(Notification, AServerThatShowsBodiesAsTheyStandGetsThemUnchanged) {
  fake::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  fake::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // This server's capabilities list "body" without "body-markup". Escaping must depend on that
  // answer, or users would see &amp;lt; in the text.
  fake::FakeBusService notifications(bus.address(), "org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications", kXml, server(/*body_markup=*/false));
  ASSERT_TRUE(notifications.ready());
  ASSERT_TRUE(call("notification.notify", {{"title", "t"}, {"body", "Tom & <b>Jerry</b>"}}).ok());
  const char* body = nullptr;
  for (auto& c : notifications.calls())
    if (c.method == "Notify") g_variant_get_child(c.params, 4, "&s", &body);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body, "Tom & <b>Jerry</b>");
}

TEST_F(Notification, AServerThatRefusesIsReportedAsAFailure) {
  fake::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  fake::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  // Only Notify is refused; the server information and capabilities are still answered. The text
  // sought below is the one the fake puts in its D-Bus error, so the server's own message has to
  // reach the caller.
  fake::FakeBusService notifications(bus.address(), "org.freedesktop.Notifications",
                                     "/org/freedesktop/Notifications", kXml,
                                     server(true, /*refuse_notify=*/true));
  ASSERT_TRUE(notifications.ready());
  auto r = call("notification.notify", {{"title", "t"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("refused by the test"), std::string::npos) << r.error().message;
}

struct BadArgs {
  const char* name;
  Json args;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.name; }

class NotificationArgs : public Notification, public ::testing::WithParamInterface<BadArgs> {};

// The bus address leads nowhere, so a call that got past the argument check would fail on the
// connection. Expecting the operation's name in the error ties the refusal to the arguments.
TEST_P(NotificationArgs, AreRefusedBeforeAnythingIsSent) {
  fake::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  auto r = call("notification.notify", GetParam().args);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("notification.notify"), std::string::npos) << r.error().message;
}

// Each row breaks one rule. The value {1, 2} becomes a JSON array, and the bytes FF FE cannot
// occur in UTF-8, which D-Bus requires of its strings. The row names become part of the test
// names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, NotificationArgs,
                         ::testing::Values(BadArgs{"no_title", {{"body", "b"}}},
                                           BadArgs{"title_not_text", {{"title", 5}}},
                                           BadArgs{"body_not_text", {{"title", "t"}, {"body", {1, 2}}}},
                                           BadArgs{"icon_not_text", {{"title", "t"}, {"icon", true}}},
                                           BadArgs{"not_an_object", Json::array({"t"})},
                                           BadArgs{"not_utf8", {{"title", std::string("\xff\xfe")}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An ampersand produced by escaping must not be escaped again, or "<" would end as "&amp;lt;". One
// already in the input is always escaped, even in "&amp;", so that the reader sees exactly the
// text that was passed in.
TEST(NotificationMarkup, EscapesTheThreeMarkupCharacters) {
  EXPECT_EQ(platform::notification::escape_body("plain"), "plain");
  EXPECT_EQ(platform::notification::escape_body("<&>"), "&lt;&amp;&gt;");
  EXPECT_EQ(platform::notification::escape_body("&amp;"), "&amp;amp;");
  EXPECT_EQ(platform::notification::escape_body("\"quotes' stay\""), "\"quotes' stay\"");
}

// Looks only for fragments of the script text, so it also runs where the tests below are skipped
// for want of node.
TEST(NotificationScript, ReplacesThePageNotificationWithTheOperations) {
  const std::string script = platform::make_notification_service()->page_script();
  for (const char* part : {"Object.defineProperty(window, 'Notification'", "'notification.notify'",
                           "'notification.request_permission'", "'notification.is_permission_granted'",
                           "static get permission()", "static requestPermission("}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
}

class NotificationPageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fake::page_runner_available()) GTEST_SKIP() << "node with jsdom is not installed";
  }
  // The scenario is JavaScript that sets answers by operation name, where an Error makes the
  // operation fail, and reads calls as pairs of name and arguments. An empty result means that no
  // value came back, so each test asserts on it before use.
  std::optional<Json> run(const std::string& scenario, bool with_page_object = true) {
    return fake::run_page_script(platform::make_notification_service()->page_script(), scenario,
                                 with_page_object);
  }
};

// The permission is read once directly after install(), before the answer can arrive, and must
// then be "default". After settle() it follows the service. A failed query leaves it at "default"
// rather than "denied", which keeps requesting open to the page.
TEST_F(NotificationPageScript, PermissionFollowsTheService) {
  auto result = run(R"JS(
    answers['notification.is_permission_granted'] = true;
    install();
    const before = window.Notification.permission;
    await settle();
    return { before, after: window.Notification.permission, calls };
  )JS");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["before"], "default");
  EXPECT_EQ((*result)["after"], "granted");
  EXPECT_EQ((*result)["calls"], Json::parse(R"([["notification.is_permission_granted", null]])"));

  auto refused = run(R"JS(
    answers['notification.is_permission_granted'] = new Error('operation not permitted');
    install();
    await settle();
    return window.Notification.permission;
  )JS");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, "default") << "a window that may not ask can still request";
}

// The callback and the promise receive the same value. A later answer replaces an earlier one, so
// the permission goes from granted to denied, and a failing operation resolves to "denied" instead
// of rejecting the promise.
TEST_F(NotificationPageScript, RequestPermissionAnswersThroughPromiseAndCallback) {
  auto result = run(R"JS(
    answers['notification.is_permission_granted'] = false;
    answers['notification.request_permission'] = 'granted';
    install();
    let fromCallback = null;
    const granted = await window.Notification.requestPermission((p) => { fromCallback = p; });
    const afterGrant = window.Notification.permission;
    answers['notification.request_permission'] = 'denied';
    const denied = await window.Notification.requestPermission();
    answers['notification.request_permission'] = new Error('no bus');
    const failed = await window.Notification.requestPermission();
    return { granted, fromCallback, afterGrant, denied, failed, last: window.Notification.permission };
  )JS");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, Json({{"granted", "granted"},
                           {"fromCallback", "granted"},
                           {"afterGrant", "granted"},
                           {"denied", "denied"},
                           {"failed", "denied"},
                           {"last", "denied"}}));
}

// The calls are cleared after settling, so the permission query made at installation is not
// counted. Handlers are attached after construction, which works only if events fire later than
// the constructor. The answer becomes an error just before the third notification, and only that
// one reports an error. A missing body is sent as empty text, while a missing icon is left out.
// Constructing without a title throws a TypeError and adds no call.
TEST_F(NotificationPageScript, ConstructingANotificationShowsItThroughTheService) {
  auto result = run(R"JS(
    install();
    await settle();
    calls.length = 0;
    const events = [];
    const shown = new window.Notification('New message', { body: 'Anna: hello <b>' , icon: 'chat' });
    shown.onshow = () => events.push('show');
    shown.addEventListener('show', () => events.push('show listener'));
    const plain = new window.Notification('Only a title');
    answers['notification.notify'] = new Error('no server');
    const failing = new window.Notification('x');
    failing.onerror = () => events.push('error');
    await settle();
    let threw = false;
    try { new window.Notification(); } catch (e) { threw = e.name === 'TypeError'; }
    return { calls, events, title: shown.title, body: shown.body, threw };
  )JS");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["calls"], Json::parse(R"([
      ["notification.notify", {"title": "New message", "body": "Anna: hello <b>", "icon": "chat"}],
      ["notification.notify", {"title": "Only a title", "body": ""}],
      ["notification.notify", {"title": "x", "body": ""}]])"));
  EXPECT_EQ((*result)["events"], Json::parse(R"(["show", "show listener", "error"])"));
  EXPECT_EQ((*result)["title"], "New message");
  EXPECT_EQ((*result)["body"], "Anna: hello <b>");
  EXPECT_EQ((*result)["threw"], true);
}

// The false argument runs the script without the page object it sends operations through. It must
// then keep its hands off window.Notification, since a replacement could not deliver anything.
TEST_F(NotificationPageScript, LeavesThePageAloneWithoutThePageObject) {
  auto result = run("window.Notification = 'untouched'; install(); return window.Notification;", false);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "untouched");
}

}  // namespace
