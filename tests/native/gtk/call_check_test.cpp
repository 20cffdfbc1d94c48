// The command check by window class, as pages meet it.
#include <gmock/gmock.h>

#include "gui_harness.h"

namespace gtk_test {
namespace {

using ::testing::HasSubstr;

class CallCheckTest : public GuiTest {};

TEST_F(CallCheckTest, WindowClassesDecideWhatEachPageMayCall) {
  // "window.set_focus" is in the first set alone, and the pop-up window is judged by the second.
  // "menu.popup" is granted there on purpose, so that its call gets past the check and fails
  // further on.
  set_classes({"app.version", "window.set_focus", "window.is_visible"},
              {"window.is_visible", "menu.popup", "app.version"});
  assets_.add("/index.html", test_page(""));
  // This label belongs to no class, yet report still works, as it goes through the host's own
  // command. The "done" report is awaited last, so the others have been sent before it.
  assets_.add("/stray.html", test_page(R"JS(
    (async () => {
      await report("stray_dotted", await settle(window.__NEMLA__.invoke("app.version")));
      await report("stray_done", true);
    })();
  )JS"));
  // The calls end at different points: refused by the class, answered, permitted but not
  // supported, unknown to the host, and turned down for their arguments.
  assets_.add("/notif.html", test_page(R"JS(
    (async () => {
      await report("notif_focus", await settle(window.__NEMLA__.invoke("window.set_focus")));
      await report("notif_visible", await settle(window.__NEMLA__.invoke("window.is_visible")));
      await report("notif_unsupported", await settle(window.__NEMLA__.invoke("menu.popup")));
      await report("notif_unknown_host", await settle(window.__NEMLA__.invoke("no_such_command")));
      await report("notif_bad_args", await settle(window.__NEMLA__.invoke("app.version", [1, 2])));
      await report("notif_done", true);
    })();
  )JS"));
  // The two pages run independently, so the exit has to wait for the last report of both.
  exit_when_reported({"stray_done", "notif_done"});

  auto code = run([](App& app) -> platform::Status {
    platform::WindowSettings stray;
    stray.label = "stray";
    // One page is given without a leading slash and the other with one; both forms must load.
    stray.page = "stray.html";
    platform::WindowSettings notif;
    notif.label = "notif-7";
    notif.page = "/notif.html";
    if (auto w = app.create_window(stray); !w) return w.error();
    if (auto w = app.create_window(notif); !w) return w.error();
    return {};
  });

  ASSERT_TRUE(code.ok()) << code.error().message;
  // Stops here on any other exit code, as the reports read below may then be missing.
  ASSERT_EQ(*code, 0);
  // A window of no class: no platform operation, but the host's own command.
  const Json stray = value("stray_dotted");
  EXPECT_EQ(stray["ok"], false);
  EXPECT_EQ(stray["isError"], true);
  EXPECT_THAT(stray["error"].get<std::string>(), HasSubstr("app.version"));
  EXPECT_EQ(find("stray_done")->label, "stray");
  EXPECT_TRUE(traced("refused app.version stray"));
  // A pop-up window: no focus, but its queries.
  const Json focus = value("notif_focus");
  EXPECT_EQ(focus["ok"], false);
  EXPECT_THAT(focus["error"].get<std::string>(), HasSubstr("window.set_focus"));
  EXPECT_THAT(focus["error"].get<std::string>(), HasSubstr("notif-7"));
  EXPECT_TRUE(traced("refused window.set_focus notif-7"));
  EXPECT_EQ(value("notif_visible"), (Json{{"ok", true}, {"value", true}}));
  // Permission and support are separate questions: the class allows the operation, so the error
  // must differ from a refusal.
  EXPECT_EQ(value("notif_unsupported")["error"],
            "operation \"menu.popup\" is not supported on this platform");
  // Without a dot no class is consulted; the call fails because nothing answers to that name.
  EXPECT_EQ(value("notif_unknown_host")["error"], "command \"no_such_command\" not found");
  // The class permits "app.version", so it is the array in place of an object that stops the call.
  EXPECT_THAT(value("notif_bad_args")["error"].get<std::string>(), HasSubstr("must be an object"));
  // The refusal must come before the operation has any effect, which would have left this line in
  // the trace.
  EXPECT_FALSE(traced("window.focus notif-7"));
}

}  // namespace
}  // namespace gtk_test
