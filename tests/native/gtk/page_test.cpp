// Pages come from the local origin, get the global page object in the top frame
// only, and reach the native side through it.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

#include "gui_harness.h"
#include "platform/services.h"

namespace gtk_test {
namespace {

using ::testing::HasSubstr;

// Runs real pages in the application and checks what they can load, see and call. Each test sets
// the window classes and adds its pages before run(), which builds the asset table and blocks
// until the application exits. The pages send findings through "report", exit_when_reported ends
// the run at the last expected name, and the assertions then read the recorded values. If that
// name never comes, the harness time-out ends the run instead.
class PageTest : public GuiTest {};

TEST_F(PageTest, PageLoadsFromTheLocalOriginAndReachesTheNativeSide) {
  // The probe service's script comes to pages that may call the service.
  set_classes({"app.version", "app.name", "probe.ping"}, {});
  // Each report is awaited, so "done" arrives after all the others. An exception is reported as
  // "error", which does not end the run; the time-out does. The data request has a query and a
  // fragment to show that neither hinders finding /data.json.
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      await report("label", window.__NEMLA__.metadata.currentWindow.label);
      await report("devtools", window.__NEMLA__.metadata.devtools);
      await report("version", await window.__NEMLA__.invoke("app.version"));
      await report("service_script", window.__probeMarker || null);
      await report("origin", location.origin);
      const data = await fetch("/data.json?x=1#frag");
      await report("json", { status: data.status, type: data.headers.get("content-type"),
                             acao: data.headers.get("access-control-allow-origin"), body: await data.json() });
      const missing = await fetch("/no/such/file");
      await report("fallback", { status: missing.status, type: missing.headers.get("content-type"),
                                 index: (await missing.text()).includes("index-marker") });
      await report("done", true);
    })().catch((e) => report("error", String(e)));
  )JS",
                                       "<p id=\"index-marker\"></p>"));
  assets_.add("/data.json", R"({"answer": 42})");
  exit_when_reported({"done"});
  std::vector<std::unique_ptr<platform::Service>> services;
  // The script notes whether the page object existed when it ran, which shows the injection order.
  // The service registers no operation; "probe.ping" in the main window's class is what entitles
  // the page to the script.
  services.push_back(std::make_unique<ProbeService>(
      "probe",
      "window.__probeMarker = typeof window.__NEMLA__ === 'object' ? 'after-global' : 'before-global';"));

  auto code = run({}, std::move(services));

  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(*code, 0);
  EXPECT_FALSE(reported("error")) << value("error");
  EXPECT_EQ(value("label"), "main");
  // The page learns whether its developer tools can be opened (NEMLA_DEVTOOLS=1).
  const char* devtools = std::getenv("NEMLA_DEVTOOLS");
  // The expected value follows the environment, so the test holds with developer tools on or off.
  // Only the exact text "1" counts as on.
  EXPECT_EQ(value("devtools"), devtools != nullptr && std::string(devtools) == "1");
  EXPECT_EQ(value("version"), "9.8.7");
  EXPECT_EQ(value("service_script"), "after-global");
  EXPECT_EQ(value("origin"), "nemla-app://localhost");
  const Json json = value("json");
  EXPECT_EQ(json["status"], 200);
  // A substring match leaves room for a parameter such as a charset after the type.
  EXPECT_THAT(json["type"].get<std::string>(), HasSubstr("application/json"));
  EXPECT_EQ(json["acao"], "nemla-app://localhost");
  EXPECT_EQ(json["body"], (Json{{"answer", 42}}));
  const Json fallback = value("fallback");
  // An unknown path is answered with status 200 and the index page, not with 404. The marker
  // paragraph in the body is how the page recognizes it.
  EXPECT_EQ(fallback["status"], 200);
  EXPECT_THAT(fallback["type"].get<std::string>(), HasSubstr("text/html"));
  EXPECT_EQ(fallback["index"], true);
  // traced() compares whole lines, so these entries must carry nothing more than the text given
  // here.
  EXPECT_TRUE(traced("window.create main"));
  EXPECT_TRUE(traced("window.show main"));
  EXPECT_TRUE(traced("page.load main nemla-app://localhost/index.html"));
}

// A frame never gets the page object or its key, so it cannot call in.
TEST_F(PageTest, FramesGetNoPageObjectAndCannotForgeCalls) {
  // app.version is permitted to the main window, so the keyless call below fails for want of a key
  // and not for want of permission.
  set_classes({"app.version"}, {});
  assets_.add("/index.html", test_page("", "<iframe src=\"/frame.html\"></iframe>"));
  // The frame shares the parent's origin and can borrow the parent's object, which it uses to
  // report results. The attempts under test go straight to the message handler: one with a wrong
  // key, one with none and one that is not JSON.
  assets_.add("/frame.html", R"(<!doctype html><script>
    const top_api = parent.__NEMLA__;
    const post = (text) => window.webkit.messageHandlers.nemla.postMessage(text).then(
        (v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e && e.message) }));
    (async () => {
      await top_api.invoke("report", { name: "frame_own_object",
                                       value: Object.prototype.hasOwnProperty.call(window, "__NEMLA__") });
      const forged = await post(JSON.stringify({ cmd: "report", args: { name: "forged", value: 1 }, key: "guess" }));
      await top_api.invoke("report", { name: "forged_result", value: forged });
      const keyless = await post(JSON.stringify({ cmd: "app.version", args: {} }));
      await top_api.invoke("report", { name: "keyless_result", value: keyless });
      const malformed = await post("{not json");
      await top_api.invoke("report", { name: "malformed_result", value: malformed });
      await top_api.invoke("report", { name: "done", value: true });
    })();
  </script>)");
  exit_when_reported({"done"});

  auto code = run();

  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(value("frame_own_object"), false);
  // The refusal must come before the command handler runs. An error reply alone would not show
  // that, so the test also checks that no such report was recorded.
  EXPECT_FALSE(reported("forged"));
  EXPECT_EQ(value("forged_result")["ok"], false);
  EXPECT_THAT(value("forged_result")["error"].get<std::string>(), HasSubstr("refused"));
  EXPECT_EQ(value("keyless_result")["ok"], false);
  EXPECT_EQ(value("malformed_result")["ok"], false);
  // Text that cannot be parsed gets its own message, distinct from the refusal for a wrong key.
  EXPECT_THAT(value("malformed_result")["error"].get<std::string>(), HasSubstr("not valid JSON"));
}

// Each load gets a fresh key with fresh scripts: calls keep working after a
// reload and after moving to another local page.
TEST_F(PageTest, CallsKeepWorkingAcrossReloadsAndLocalNavigation) {
  set_classes({"app.name"}, {});
  // sessionStorage survives the reload, so the page can count its loads: at n = 1 it reloads, at n
  // = 2 it moves on to the second page.
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      const n = Number(sessionStorage.getItem("loads") || "0") + 1;
      sessionStorage.setItem("loads", String(n));
      await report("load", { n: n, name: await window.__NEMLA__.invoke("app.name") });
      if (n === 1) location.reload();
      else location.href = "/second.html?from=index#top";
    })().catch((e) => report("error", String(e)));
  )JS"));
  assets_.add("/second.html", test_page(R"JS(
    report("second", { search: location.search, label: window.__NEMLA__.metadata.currentWindow.label });
  )JS"));
  exit_when_reported({"second"});

  auto code = run();

  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_FALSE(reported("error")) << value("error");
  // find() and value() return only the first report of a name, so all() is needed to see both
  // loads.
  const auto loads = all("load");
  // Must stop the test on a wrong count, because loads[0] and loads[1] are read next.
  ASSERT_EQ(loads.size(), 2u) << reports_text();
  EXPECT_EQ(loads[0].value, (Json{{"n", 1}, {"name", "Test App"}}));
  EXPECT_EQ(loads[1].value, (Json{{"n", 2}, {"name", "Test App"}}));
  // location.search leaves out the fragment, so "#top" is not expected here.
  EXPECT_EQ(value("second"), (Json{{"search", "?from=index"}, {"label", "main"}}));
}

// The main window starts hidden and still loads and runs its page.
TEST_F(PageTest, HiddenMainWindowLoadsItsPage) {
  config_.main_window.visible = false;
  config_.main_window.decorations = false;
  config_.main_window.centered = true;
  config_.main_window.min_width = 300;
  config_.main_window.min_height = 200;
  // The page calls both operations itself, so its window class has to permit them. A refused call
  // would end its script before the last report and leave the run to the time-out.
  set_classes({"window.is_visible", "window.show"}, {});
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      await report("visible_before", await window.__NEMLA__.invoke("window.is_visible"));
      await window.__NEMLA__.invoke("window.show");
      await report("visible_after", await window.__NEMLA__.invoke("window.is_visible"));
    })();
  )JS"));
  exit_when_reported({"visible_after"});

  auto code = run();

  ASSERT_TRUE(code.ok()) << code.error().message;
  // This value was sent while the window was still hidden, so its arrival proves that the page ran
  // without being shown.
  EXPECT_EQ(value("visible_before"), false);
  EXPECT_EQ(value("visible_after"), true);
  EXPECT_TRUE(traced("window.show main"));
}

}  // namespace
}  // namespace gtk_test
