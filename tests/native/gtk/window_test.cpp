// Window life: close requests that handlers may refuse, destruction, windows
// created by pages.
#include "window.h"

#include <gmock/gmock.h>
#include <gtk/gtk.h>

#include "gui_harness.h"

namespace gtk_test {
namespace {

using platform::WindowEventKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the app once per test and looks at windows from both sides: pages call operations and
// report the settled results, while native code acts on App and Window directly. A test grants
// operations and adds pages, then run() drives the event loop until something calls exit, and the
// expectations read the reports and the trace. The callback given to run() is where native code
// makes further windows before any page has reported. Callbacks hold references to the test's
// locals, so those are declared before run().
class WindowTest : public GuiTest {};

// Fields not set here keep their defaults. The page is named relative to the local origin, so
// "keeper.html" is the asset added as "/keeper.html".
platform::WindowSettings settings_for(const std::string& label, const std::string& page) {
  platform::WindowSettings s;
  s.label = label;
  s.page = page;
  s.width = 200;
  s.height = 150;
  return s;
}

TEST_F(WindowTest, AClosePreventedByAHandlerKeepsTheWindow) {
  const std::set<std::string> ops = {"event.listen", "window.close", "window.get_all_windows"};
  // The first set is for the main window, the second for the others. Both get the same here,
  // because the keeper's page also listens, closes and lists windows.
  set_classes(ops, ops);
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      await window.__NEMLA__.event.listen("window:close-requested", (e) => report("close_requested", e.payload.label));
      await window.__NEMLA__.event.listen("window:destroyed", (e) => report("destroyed", e.payload.label));
      await report("listening", true);
    })();
  )JS"));
  // The list of windows is fetched only after the close has settled, so it shows whether the
  // refused close took the window away.
  assets_.add("/keeper.html", test_page(R"JS(
    window.__NEMLA__.event.listen("close-yourself", async () => {
      const closed = await settle(window.__NEMLA__.invoke("window.close"));
      await report("keeper_after_close", { closed: closed, windows: await window.__NEMLA__.invoke("window.get_all_windows") });
    }).then(() => report("keeper_ready", true));
  )JS"));
  assets_.add("/plain.html", test_page(""));

  std::vector<WindowEventKind> keeper_events, plain_events;
  on_report_ = [&](App& app, const Report& r) {
    if (r.name == "keeper_ready" || r.name == "listening") {
      // The two pages load independently and may report in either order. Whichever comes second
      // finds both present and starts the closes; starting earlier could lose events the main page
      // is not yet listening for.
      if (!reported("keeper_ready") || !reported("listening")) return;
      app.window("notif-keeper")->close();  // refused by its handler
      gtk_window_close(platform::gtk::as_web_window(app.window("notif-keeper"))
                           ->gtk_window());  // the window manager's close
      app.window("notif-plain")->close();
      app.emit_to("notif-keeper", "close-yourself", nullptr);
    } else if (reported("keeper_after_close") && reported("destroyed")) {
      // The keeper still refuses to close at this point; exit ends the run all the same, with code
      // 0.
      app.exit(0);  // the main page has also seen the events of both windows
    }
  };

  auto code = run([&](App& app) -> platform::Status {
    auto keeper = app.create_window(settings_for("notif-keeper", "keeper.html"));
    if (!keeper) return keeper.error();
    (*keeper)->on_event([&](platform::WindowEvent& e) {
      // Other kinds of event are recorded too, so the count below picks out the close requests.
      // The refusal is made on the event itself, which is why it has to happen inside the handler.
      keeper_events.push_back(e.kind);
      if (e.kind == WindowEventKind::CloseRequested) e.prevent_close();
    });
    auto plain = app.create_window(settings_for("notif-plain", "plain.html"));
    if (!plain) return plain.error();
    (*plain)->on_event([&](platform::WindowEvent& e) {
      // Filtered because ElementsAre below compares the whole list: any other kind of event would
      // make it fail.
      if (e.kind == WindowEventKind::CloseRequested || e.kind == WindowEventKind::Destroyed)
        plain_events.push_back(e.kind);
    });
    return {};
  });

  ASSERT_TRUE(code.ok()) << code.error().message;
  ASSERT_EQ(*code, 0) << reports_text();
  int keeper_close_requests = 0;
  for (auto kind : keeper_events) keeper_close_requests += kind == WindowEventKind::CloseRequested;
  EXPECT_EQ(keeper_close_requests, 3);  // native close, window-manager close, the page's window.close
  EXPECT_THAT(plain_events, ElementsAre(WindowEventKind::CloseRequested, WindowEventKind::Destroyed));
  const Json after = value("keeper_after_close");
  // The page's call succeeds with null even though the window stays: the answer says the request
  // was made, not that the window is gone.
  EXPECT_EQ(after["closed"], (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(after["windows"], (Json{"main", "notif-keeper"}));
  // Sets, because the keeper is asked to close more than once and only the labels matter here. The
  // keeper among the requested but not among the destroyed is the refusal as the main page sees
  // it.
  std::set<std::string> requested, destroyed;
  for (const auto& r : all("close_requested")) requested.insert(r.value.get<std::string>());
  for (const auto& r : all("destroyed")) destroyed.insert(r.value.get<std::string>());
  EXPECT_EQ(requested, (std::set<std::string>{"notif-keeper", "notif-plain"}));
  EXPECT_EQ(destroyed, (std::set<std::string>{"notif-plain"}));
  EXPECT_TRUE(traced("window.destroy notif-plain"));
}

// A window other than the main one shows once its page has loaded: until a new view has
// painted once, the toolkit's first draw of it holds the whole event loop (the main
// window's frames too) while that page's process starts and loads it. A window hidden
// before its page loaded stays hidden.
TEST_F(WindowTest, AnotherWindowShowsOnceItsPageHasLoaded) {
  set_classes({}, {});
  assets_.add("/index.html", test_page(""));
  assets_.add("/late.html", test_page(""));
  bool checked = false;
  // These start as the opposite of what is expected, so a check that never ran cannot pass by
  // accident.
  bool late_visible = false, hidden_visible = true;
  bool late_visible_at_create = true;
  auto code = run([&](App& app) -> platform::Status {
    auto late = app.create_window(settings_for("notif-late", "late.html"));
    if (!late) return late.error();
    // Read straight after creation, before the event loop has had a chance to load the page.
    late_visible_at_create = (*late)->is_visible();
    auto hidden = app.create_window(settings_for("notif-hidden", "late.html"));
    if (!hidden) return hidden.error();
    // The window has not been shown yet, so this hide has to cancel the show that would otherwise
    // follow the page's load.
    if (auto st = (*hidden)->hide(); !st) return st;
    // Looks every 20 ms until both pages have loaded.
    g_timeout_add(20, [](gpointer data) -> gboolean {
      // GLib takes a plain function and one pointer, so the capturing step travels as a heap
      // object. It is deleted on the tick that finishes, just before the source is removed, and
      // must not be used after that.
      auto* step = static_cast<std::function<bool()>*>(data);
      if (!(*step)()) return G_SOURCE_CONTINUE;
      delete step;
      return G_SOURCE_REMOVE;
    }, new std::function<bool()>([&, &app = app]() {
      // traced_at gives -1 for what is not in the trace. Both pages must have loaded before
      // looking, otherwise the hidden window would look right merely because its load was still to
      // come.
      if (traced_at("page.load notif-late ") < 0 || traced_at("page.load notif-hidden ") < 0) return false;
      late_visible = app.window("notif-late")->is_visible();
      hidden_visible = app.window("notif-hidden")->is_visible();
      checked = true;
      app.exit(0);
      return true;
    }));
    return {};
  });

  ASSERT_TRUE(code.ok()) << code.error().message;
  ASSERT_TRUE(checked) << reports_text();
  EXPECT_FALSE(late_visible_at_create);
  EXPECT_TRUE(late_visible);
  EXPECT_FALSE(hidden_visible);
  // Shown after its page loaded, never before.
  ASSERT_GE(traced_at("page.load notif-late "), 0);
  // A later entry has a higher place. The load is known to be at 0 or above, so a show that never
  // happened, at -1, fails here as well.
  EXPECT_GT(traced_at("window.show notif-late"), traced_at("page.load notif-late "));
  EXPECT_EQ(traced_at("window.show notif-hidden"), -1);
}

TEST_F(WindowTest, PagesCreateWindowsOnTheLocalOriginOnly) {
  // The main window may create and list windows; the pop-up may only ask for its own size.
  set_classes({"webview.create_webview_window", "window.get_all_windows"}, {"window.inner_size"});
  // Each call is awaited before the next. The duplicate is therefore tried when "notif-9" already
  // exists, and the list is taken after all attempts, so a window made by a refused call would
  // appear in it. The address starting with "//" names another host without naming a scheme, which
  // a check for "https:" alone would let through.
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      const create = (args) => settle(window.__NEMLA__.invoke("webview.create_webview_window", args));
      await report("remote", await create({ label: "notif-remote", url: "https://remote.invalid/page" }));
      await report("scheme_relative", await create({ label: "notif-sr", url: "//remote.invalid/page" }));
      await report("bad_label", await create({ label: "no spaces", url: "popup.html" }));
      await report("bad_size", await create({ label: "notif-s", url: "popup.html", width: "wide" }));
      await report("created", await create({ label: "notif-9", url: "popup.html?convId=12", width: 320, height: 240,
                                            decorations: false, alwaysOnTop: true, skipTaskbar: true, focus: false }));
      await report("duplicate", await create({ label: "notif-9", url: "popup.html" }));
      await report("windows", await window.__NEMLA__.invoke("window.get_all_windows"));
    })();
  )JS"));
  // The wait is bounded: 400 rounds of 25 ms, about ten seconds. After that the page reports
  // anyway, so a window that never shows does not keep the page from reporting.
  assets_.add("/popup.html", test_page(R"JS(
    (async () => {
      // The window shows once this page has loaded; its size is known from then on.
      for (let i = 0; i < 400 && document.visibilityState !== "visible"; i++) await new Promise((r) => setTimeout(r, 25));
      await report("popup", { label: window.__NEMLA__.metadata.currentWindow.label, search: location.search,
                              size: await window.__NEMLA__.invoke("window.inner_size"),
                              page: { width: window.innerWidth, height: window.innerHeight } });
    })();
  )JS"));
  // The two reports come from different pages in no fixed order, so the run ends only when both
  // are in.
  exit_when_reported({"windows", "popup"});

  auto code = run();

  ASSERT_TRUE(code.ok()) << code.error().message;
  for (const char* refused : {"remote", "scheme_relative", "bad_label", "bad_size", "duplicate"}) {
    EXPECT_EQ(value(refused)["ok"], false) << refused;
  }
  EXPECT_THAT(value("remote")["error"].get<std::string>(), HasSubstr("not a page of the local origin"));
  EXPECT_EQ(value("created"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(value("windows"), (Json{"main", "notif-9"}));
  const Json popup = value("popup");
  EXPECT_EQ(popup["label"], "notif-9");
  // The query after the page's name must reach the new window unchanged.
  EXPECT_EQ(popup["search"], "?convId=12");
  EXPECT_EQ(popup["size"]["width"], 320);
  EXPECT_EQ(popup["size"]["height"], 240);
  EXPECT_EQ(popup["page"], (Json{{"width", 320}, {"height", 240}}));  // no frame, no title bar
  EXPECT_TRUE(traced("window.create notif-9"));
}

// Places and sizes from pages become whole pixels of the toolkit: values beyond
// what it supports (32,767 either way) are refused with a clear error instead of
// being converted.
TEST_F(WindowTest, PagePixelValuesBeyondAnyScreenAreRefused) {
  // The operations called below are all granted, so a refusal comes from the values and not from
  // missing rights.
  set_classes({"window.set_position", "window.set_size", "window.monitor_from_point",
               "webview.create_webview_window", "window.outer_position"},
              {});
  // The values fail in different ways. 4294967296 is 2 to the 32nd and would become 0 if cut to 32
  // bits; 2147483648 is one more than a signed 32-bit int holds; converting 1e300 to an int is
  // undefined in C++. 40000 fits an int easily, so only the toolkit's limit can refuse it, and
  // 32768 is one past that limit.
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      const call = (op, args) => settle(window.__NEMLA__.invoke(op, args));
      const cases = {
        far_left: ["window.set_position", { x: -1e300, y: 0 }],
        far_down: ["window.set_position", { x: 10, y: 4294967296 }],
        too_wide: ["window.set_size", { width: 1e12, height: 200 }],
        too_tall: ["window.set_size", { width: 300, height: 2147483648 }],
        point: ["window.monitor_from_point", { x: 1e20, y: 0 }],
        popup: ["webview.create_webview_window", { label: "notif-1", url: "index.html", x: 3e9, y: 0 }],
        min_size: ["webview.create_webview_window", { label: "notif-2", url: "index.html", minWidth: 1e15 }],
        just_too_wide: ["window.set_size", { width: 32768, height: 200 }],
        square_40k: ["window.set_size", { width: 40000, height: 40000 }],
        just_too_far: ["window.set_position", { x: -32768, y: 0 }],
      };
      const results = {};
      for (const [name, [op, args]] of Object.entries(cases)) results[name] = await call(op, args);
      results.in_range = await call("window.set_position", { x: 40, y: 30 });
      results.edge = await call("window.set_position", { x: -32767, y: 32767 });
      await report("results", results);
    })();
  )JS"));
  exit_when_reported({"results"});

  auto code = run();

  ASSERT_TRUE(code.ok()) << code.error().message;
  const Json results = value("results");
  for (const char* name : {"far_left", "far_down", "too_wide", "too_tall", "point", "popup", "min_size",
                           "just_too_wide", "square_40k", "just_too_far"}) {
    EXPECT_EQ(results[name]["ok"], false) << name << ": " << results[name].dump();
  }
  // The error names the argument at fault, which ties the refusal to the range check.
  EXPECT_THAT(results["too_wide"]["error"].get<std::string>(), HasSubstr("\"width\" is out of range"));
  EXPECT_THAT(results["popup"]["error"].get<std::string>(), HasSubstr("\"x\" is out of range"));
  EXPECT_EQ(results["in_range"], (Json{{"ok", true}, {"value", nullptr}}));
  // The limit itself is allowed on both sides: -32767 passes where -32768 was refused.
  EXPECT_EQ(results["edge"], (Json{{"ok", true}, {"value", nullptr}}));
}

// Native calls on a window: the settings it was made with and the actions.
TEST_F(WindowTest, NativeWindowActions) {
  set_classes({}, {});
  assets_.add("/index.html", test_page(""));
  // The checks sit inside a callback that returns a Status, so they use EXPECT: a failing ASSERT
  // returns without a value and would not compile here. That is also why the null window is
  // handled by hand.
  auto code = run([](App& app) -> platform::Status {
    platform::Window* main = app.window("main");
    EXPECT_NE(main, nullptr);
    if (main == nullptr) return platform::make_error("no main window");
    EXPECT_EQ(main->title(), "Main");
    // The main window is already visible here, unlike further windows, which wait for their page.
    EXPECT_TRUE(main->is_visible());
    EXPECT_TRUE(main->hide().ok());
    EXPECT_FALSE(main->is_visible());
    EXPECT_TRUE(main->show().ok());
    EXPECT_TRUE(main->set_focus().ok());
    // One side of 0 is enough for a refusal, even when the other is valid.
    EXPECT_FALSE(main->set_size({0, 10}).ok());
    EXPECT_EQ(app.create_window(settings_for("main", "index.html")).ok(), false);  // the label is taken
    // The label is free this time, so it is the address that is refused: native callers are held
    // to the local origin as pages are.
    EXPECT_EQ(app.create_window(settings_for("x", "https://remote.invalid/")).ok(), false);
    // Any code other than 0 would do; 7 shows that run() hands back the code given here. The exit
    // is asked for before the callback has returned and must still count.
    app.exit(7);
    return {};
  });

  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(*code, 7);
  EXPECT_TRUE(traced("window.hide main"));
  EXPECT_TRUE(traced("window.focus main"));
}

}  // namespace
}  // namespace gtk_test
