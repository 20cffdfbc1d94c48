// Events between windows and from the host, with their source.
#include <gmock/gmock.h>

#include "gui_harness.h"

namespace gtk_test {
namespace {

class EventsTest : public GuiTest {};

TEST_F(EventsTest, EventsCarryTheSendersLabelOrNullForTheHost) {
  // Both window classes get the same set, so permissions play no part in this test.
  const std::set<std::string> events = {"event.listen", "event.unlisten", "event.emit", "event.emit_to"};
  set_classes(events, events);
  // "listening" is reported only once the listen calls have been answered. The emitter window is
  // created on that report, so its events cannot arrive before the listeners exist.
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      await window.__NEMLA__.event.listen("ping", (e) => report("ping", {
          event: e.event, payload: e.payload, source: e.source, idIsNumber: typeof e.id === "number" }));
      await window.__NEMLA__.event.listen("direct", (e) => report("direct", { payload: e.payload, source: e.source }));
      await window.__NEMLA__.event.once("only-once", (e) => report("once", e.payload));
      const unlisten = await window.__NEMLA__.event.listen("dropped", () => report("dropped", true));
      unlisten();
      await report("listening", true);
    })().catch((e) => report("error", String(e)));
  )JS"));
  // The payload carries an end tag, a line separator and a quote, characters that would break the
  // delivery script if they went in raw. JavaScript reads the backslash before the slash as
  // nothing, which keeps a literal end tag out of the page's own text.
  assets_.add("/emitter.html", test_page(R"JS(
    (async () => {
      await window.__NEMLA__.event.listen("direct", (e) => report("direct_at_emitter", e.payload));
      await window.__NEMLA__.event.emit("ping", { n: 1, text: "<\/script>\u2028\"" });
      await window.__NEMLA__.event.emitTo("main", "direct", "just for main");
      await report("emitted", true);
    })().catch((e) => report("error", String(e)));
  )JS"));

  // Moves the test along by reports instead of delays: "listening" opens the emitter, its direct
  // message sets off the host's events, and the ping with n = 3 ends the run.
  on_report_ = [this](App& app, const Report& r) {
    if (r.name == "listening") {
      platform::WindowSettings emitter;
      emitter.label = "notif-2";
      emitter.page = "emitter.html";
      if (!app.create_window(emitter)) ADD_FAILURE() << "cannot create the emitter window";
    } else if (r.name == "direct") {
      // The page has dropped this listener by now, so nothing may be reported for it.
      app.emit("dropped", nullptr);
      app.emit("ping", Json{{"n", 2}});
      app.emit("only-once", "first");
      app.emit("only-once", "second");
      app.emit("ping", Json{{"n", 3}});  // delivered after the two above
    } else if (r.name == "ping" && r.value["payload"]["n"] == 3) {
      app.exit(0);
    }
  };

  auto code = run();

  ASSERT_TRUE(code.ok()) << code.error().message;
  ASSERT_EQ(*code, 0) << reports_text();
  EXPECT_FALSE(reported("error")) << value("error");
  const auto pings = all("ping");
  // One ping from the emitter window and two from the host, in the order they were sent.
  ASSERT_EQ(pings.size(), 3u) << reports_text();
  EXPECT_EQ(pings[0].value, (Json{{"event", "ping"},
                                  {"payload", {{"n", 1}, {"text", "</script>\u2028\""}}},
                                  {"source", "notif-2"},
                                  {"idIsNumber", true}}));
  // The host has no window label, so its events carry null as their source.
  EXPECT_EQ(pings[1].value["source"], nullptr);
  EXPECT_EQ(pings[1].value["payload"], (Json{{"n", 2}}));
  EXPECT_EQ(value("direct"), (Json{{"payload", "just for main"}, {"source", "notif-2"}}));
  // The emitter listens for this event too, so silence here shows that emitTo reaches just the
  // window it names.
  EXPECT_FALSE(reported("direct_at_emitter"));
  const auto once = all("once");
  // The second "only-once" went out before the last ping, whose arrival ended the run. A second
  // report is therefore absent because the listener was gone, not because the run ended too early.
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0].value, "first");
  EXPECT_FALSE(reported("dropped"));
  EXPECT_TRUE(traced("event.emit ping notif-2"));
  // The trace writes "host" where the page sees null.
  EXPECT_TRUE(traced("event.emit ping host"));
}

// Listening is an operation like any other: a window whose class lacks it cannot.
TEST_F(EventsTest, ListeningNeedsThePermission) {
  // The main window has a class here, but one without any operation. The reports still arrive,
  // since they do not depend on the class.
  set_classes({}, {});
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      await report("listen", await settle(window.__NEMLA__.event.listen("x", () => {})));
      await report("emit", await settle(window.__NEMLA__.event.emit("x", 1)));
    })();
  )JS"));
  exit_when_reported({"emit"});

  auto code = run();

  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(value("listen")["ok"], false);
  EXPECT_EQ(value("emit")["ok"], false);
  // The trace shows that the page's event helpers go through the same check, under their operation
  // names, as a direct invoke.
  EXPECT_TRUE(traced("refused event.listen main"));
  EXPECT_TRUE(traced("refused event.emit main"));
}

}  // namespace
}  // namespace gtk_test
