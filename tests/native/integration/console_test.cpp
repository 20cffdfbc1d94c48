// The real executable under the test's virtual display: start-up, the local page,
// the command check for pop-up windows, persistence across restarts and a second
// start. Close-to-hide, which depends on a tray host, is in desktop_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/launcher.h"
#include "integration/page_script.h"

using namespace std::chrono_literals;
using itest::Process;
using itest::Sandbox;

namespace {

using itest::script;

// Returns the first line that contains the needle, or lines.size() when none does, so a missing
// line compares as later than every line found.
std::size_t index_of(const std::vector<std::string>& lines, const std::string& needle) {
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string::npos) return i;
  return lines.size();
}

}  // namespace

TEST(Console, StartsHiddenAndServesItsPageFromTheLocalOrigin) {
  Sandbox box;
  // The script is run in more than one window, so it returns early unless it is in the main one;
  // otherwise another window could send a report of the same name.
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label !== 'main') return;
    report('main', {
      origin: location.origin, path: location.pathname,
      version: await call('app.version'), name: await call('app.name'),
      identifier: await call('app.identifier'),
    });
  )JS"));
  Process p(box, js);
  ASSERT_TRUE(p.started());
  auto r = p.wait_report("main", 30s);
  // The report has to be checked before it is dereferenced. ASSERT leaves the test at once, and
  // the process output tells why the page stayed silent.
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["origin"], "nemla-app://localhost");
  EXPECT_EQ((*r)["path"], "/index.html");
  EXPECT_EQ((*r)["version"]["value"], "1.7.0");
  EXPECT_EQ((*r)["name"]["value"], "Nemla Operator");
  EXPECT_TRUE((*r)["identifier"]["ok"]);

  // Created hidden; the page is loaded from the local origin before anything shows it.
  ASSERT_TRUE(itest::wait_trace(box, "window.show main", 20s)) << itest::read_file(box.trace());
  const auto lines = itest::trace_lines(box);
  const auto created = index_of(lines, "window.create main");
  const auto loaded = index_of(lines, "page.load main nemla-app://localhost/");
  const auto shown = index_of(lines, "window.show main");
  // A missing creation line would give lines.size(), which fails here. A missing load line fails
  // in the last check instead, since lines.size() can't be less than the index of the show line.
  EXPECT_LT(created, lines.size());
  EXPECT_LT(created, loaded);
  EXPECT_LT(loaded, shown);
}

TEST(Console, PopupWindowsMayCallOnlyTheirOperations) {
  Sandbox box;
  // One script plays three parts. In the main window it opens two more windows, one whose label
  // starts with notif- and one whose label doesn't. Each of those then tries the same operations
  // and reports under its own label, so the two sets of results differ only by the rights the
  // label gives. Both stay invisible, as their pages run without being shown.
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label === 'main') {
      await call('webview.create_webview_window', { label: 'notif-1700000000000', url: 'notification.html?title=x',
        width: 300, height: 100, visible: false });
      await call('webview.create_webview_window', { label: 'other-1', url: 'notification.html', visible: false });
      return;
    }
    const results = {};
    for (const op of ['store.load', 'window.set_focus', 'window.minimize', 'opener.open_url',
                      'webview.create_webview_window', 'dialog.message', 'process.exit', 'autostart.is_enabled',
                      'window.is_visible', 'event.emit', 'window.inner_size', 'app.version', 'update_tray_badge']) {
      const args = op === 'event.emit' ? { event: 'x', payload: 1 }
        : op === 'update_tray_badge' ? { count: 0 }
        : op === 'store.load' ? { path: 'credentials.json' }
        : op === 'opener.open_url' ? { url: 'https://example.invalid/' } : {};
      results[op] = await call(op, args);
    }
    report(label, { results });
  )JS"));
  Process p(box, js);
  auto popup = p.wait_report("notif-1700000000000", 30s);
  ASSERT_TRUE(popup) << p.output();
  const auto& res = (*popup)["results"];
  // A name in this list must also be in the script's list: the results are read through a const
  // reference, and the JSON library's const lookup requires the key to exist.
  for (const char* refused : {"store.load", "window.set_focus", "window.minimize", "opener.open_url",
                              "webview.create_webview_window", "dialog.message", "process.exit",
                              "autostart.is_enabled", "update_tray_badge"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(res[refused]["ok"]);
    // The error has to name the operation, which tells a refusal by the command check from a call
    // that failed for some other reason.
    EXPECT_NE(res[refused]["error"].get<std::string>().find(refused), std::string::npos) << res[refused];
  }
  for (const char* allowed : {"window.is_visible", "event.emit", "window.inner_size", "app.version"}) {
    SCOPED_TRACE(allowed);
    EXPECT_TRUE(res[allowed]["ok"]) << res[allowed];
  }

  // A window of neither class may call no platform operation, only the host's command
  // (which the pop-ups may not: the badge is the main window's).
  auto other = p.wait_report("other-1", 30s);
  ASSERT_TRUE(other) << p.output();
  const auto& o = (*other)["results"];
  // The first three are allowed to a pop-up above, so their refusal here shows that the right
  // comes from the window's label and not from the operation alone.
  for (const char* op : {"window.is_visible", "event.emit", "app.version", "store.load"}) {
    SCOPED_TRACE(op);
    EXPECT_FALSE(o[op]["ok"]);
  }
  EXPECT_TRUE(o["update_tray_badge"]["ok"]) << o["update_tray_badge"];
  // A refusal is also written to the trace with the operation and the calling window's label, not
  // just returned to the page.
  EXPECT_NE(itest::read_file(box.trace()).find("refused window.set_focus notif-1700000000000"), std::string::npos);
}

TEST(Console, LocalStorageSurvivesARestart) {
  Sandbox box;
  // The process id ties the value to this run, so a fixed or leftover value would not pass for the
  // one written here.
  const std::string mark = "kept-" + std::to_string(::getpid());
  // The report goes out before the exit call, as nothing can be reported after it. The 2.5 seconds
  // between storing and exiting leave the web engine time to put the value on disk.
  auto writer = itest::write_script(box, "w.js", script(R"JS(
    if (label !== 'main') return;
    localStorage.setItem('itest', ')JS" + mark + R"JS(');
    setTimeout(async () => { report('written', {}); await call('process.exit', { code: 0 }); }, 2500);
  )JS"));
  {
    Process first(box, writer);
    ASSERT_TRUE(first.wait_report("written", 30s)) << first.output();
    // The first process must be gone before the second starts. Both share the sandbox, and a start
    // beside a running instance would only hand over to it and end, so the reader script would
    // never run.
    EXPECT_EQ(first.wait_exit(15s), 0);
  }
  auto reader = itest::write_script(box, "r.js", script(R"JS(
    if (label !== 'main') return;
    report('read', { value: localStorage.getItem('itest') });
  )JS"));
  Process second(box, reader);
  auto r = second.wait_report("read", 30s);
  ASSERT_TRUE(r) << second.output();
  EXPECT_EQ((*r)["value"], mark);
}

TEST(Console, ASecondStartHandsOverItsLinkAndEnds) {
  Sandbox box;
  // The listener is registered before the ready report, and the test starts the second process
  // only after that report, so the link can't arrive unheard. The wait for the window lasts at
  // most 200 rounds of 50 ms, about 10 seconds.
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label !== 'main') return;
    N.event.listen('deep-link-url', (e) => report('link', { payload: e.payload, source: e.source }));
    // Wait for the page's own start to show the window, then hide it: the later start
    // must bring it back.
    for (let i = 0; i < 200 && !(await call('window.is_visible')).value; i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    await call('window.hide');
    report('ready', {});
  )JS"));
  Process first(box, js);
  ASSERT_TRUE(first.wait_report("ready", 30s)) << first.output();

  // The quote, the backslash, the ampersand and the equals signs must all arrive unchanged: the
  // first two need escaping in JSON, the others have a meaning in a URL.
  const std::string link = R"(nemla-operator://auth/callback?token=a"b\c&user=e30=)";
  Process second(box, "", {link});
  EXPECT_EQ(second.wait_exit(20s), 0) << second.output();

  auto r = first.wait_report("link", 20s);
  ASSERT_TRUE(r) << first.output();
  EXPECT_EQ((*r)["payload"], link);
  // Holds for a null source and also for one left out of the report, since looking up an absent
  // key here yields null.
  EXPECT_TRUE((*r)["source"].is_null());
  EXPECT_FALSE(first.exited());
  // The running instance showed its hidden main window again.
  const auto lines = itest::trace_lines(box);
  // Ends as the index of the last hide, because each match overwrites the one before. With show,
  // hide, show it is 1, and the search from there finds the show at 2. The show from the page's
  // own start lies before it and can't satisfy the check.
  std::size_t hidden = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "window.hide main") hidden = i;
  ASSERT_LT(hidden, lines.size());
  EXPECT_NE(std::find(lines.begin() + static_cast<long>(hidden), lines.end(), "window.show main"), lines.end());
}

TEST(Console, TheBadgeCommandSwitchesTheTrayTooltipAndImage) {
  Sandbox box;
  // Each call is awaited before the next, which fixes the order of the tray lines compared below.
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label !== 'main') return;
    const three = await call('update_tray_badge', { count: 3 });
    const bad = await call('update_tray_badge', { count: -1 });
    const zero = await call('update_tray_badge', { count: 0 });
    report('badge', { three, bad, zero });
  )JS"));
  Process p(box, js);
  auto r = p.wait_report("badge", 30s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_TRUE((*r)["three"]["ok"]);
  EXPECT_TRUE((*r)["three"]["value"].is_null());
  EXPECT_FALSE((*r)["bad"]["ok"]);
  EXPECT_TRUE((*r)["zero"]["ok"]);

  // What happened to the tray, in order: set-up, count 3, (the refused call: nothing), count 0.
  std::vector<std::string> tray;
  for (const auto& line : itest::trace_lines(box))
    if (line.rfind("tray.", 0) == 0) tray.push_back(line);
  // The whole list is compared, so an extra, repeated or missing tray line fails: three lines from
  // set-up, two for count 3, none for the refused -1 and two for count 0, seven in all. With a
  // count the image is 64x64 and the tooltip gains a suffix; zero brings back the 128x128 image
  // and the plain tooltip.
  const std::vector<std::string> expected = {
      "tray.create main-tray",
      "tray.icon main-tray 128x128",
      "tray.tooltip main-tray Nemla.Chat Operator",
      "tray.icon main-tray 64x64",
      "tray.tooltip main-tray Nemla.Chat Operator (3 непрочитанных)",
      "tray.icon main-tray 128x128",
      "tray.tooltip main-tray Nemla.Chat Operator",
  };
  EXPECT_EQ(tray, expected) << itest::read_file(box.trace());
}

TEST(Console, TheStoreFileStaysValidJsonWhenTheProcessIsKilledWhileWriting) {
  Sandbox box;
  auto js = itest::write_script(box, "t.js", script(itest::kStoreWriter));
  Process p(box, js);
  // The first report shows that writing has begun, the second that it is still going on, so the
  // kill comes after at least some data was stored.
  ASSERT_TRUE(p.wait_report("writing", 60s)) << p.output();
  // Killed in the middle of the writes that go on after the first report.
  ASSERT_TRUE(p.wait_report("still-writing", 60s)) << p.output();
  p.kill_hard();

  // The file is looked for by name in the whole data directory. Exactly one must exist, which also
  // makes reading the first entry valid.
  std::vector<itest::fs::path> files;
  for (const auto& e : itest::fs::recursive_directory_iterator(box.root() / "data"))
    if (e.path().filename() == "credentials.json") files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  // With exceptions turned off, malformed text gives a discarded value instead of a throw. That
  // value is not an object, so a half-written file fails the next check.
  const auto doc = nlohmann::json::parse(itest::read_file(files[0]), nullptr, false);
  EXPECT_TRUE(doc.is_object());
  // An empty object would be valid JSON too, but would mean that the stored data was lost.
  EXPECT_FALSE(doc.empty());
}

// The main page's start in the real window: it shows the window unless the operator
// chose to start in the tray, and reads the program's version from the platform.
namespace {

// Waits up to 400 rounds of 50 ms, about 20 seconds, for the page to mark itself ready, then 300
// ms more so that a late show is still noticed. It reports even if the mark never comes, within
// the 40 seconds the tests allow, so such a failure shows in the reported values.
const char* kAfterStart = R"JS(
  if (label !== 'main') return;
  for (let i = 0; i < 400 && document.documentElement.dataset.ready !== '1'; i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  await new Promise((r) => setTimeout(r, 300));
  report('started', { state: window.__NEMLA_PAGE_STATE__ || null, visible: await call('window.is_visible') });
)JS";

}  // namespace

TEST(Console, ThePageStartShowsTheWindowAndReadsTheVersion) {
  Sandbox box;
  Process p(box, itest::write_script(box, "t.js", script(kAfterStart)));
  auto r = p.wait_report("started", 40s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["state"]["desktop"], true);
  EXPECT_EQ((*r)["state"]["version"], "1.7.0");
  EXPECT_EQ((*r)["state"]["page"], "login");
  EXPECT_EQ((*r)["visible"]["value"], true);
}

TEST(Console, StartInTrayKeepsTheWindowHidden) {
  Sandbox box;
  const auto dir = box.root() / "data" / "chat.nemla.operator";
  itest::fs::create_directories(dir);
  // The settings must be on disk before the process starts. The stream is a temporary, so it is
  // flushed and closed at the end of this statement.
  std::ofstream(dir / "credentials.json")
      << R"({"settings":{"startInTray":true,"language":"en","theme":"system"}})";
  Process p(box, itest::write_script(box, "t.js", script(kAfterStart)));
  auto r = p.wait_report("started", 40s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["state"]["page"], "login");
  EXPECT_EQ((*r)["visible"]["value"], false);
  // Stronger than the visibility read above, which holds for one moment: a window shown briefly
  // and hidden again would have left a line in the trace.
  EXPECT_EQ(itest::read_file(box.trace()).find("window.show main"), std::string::npos);
}

// A chat request pushed to the page: the page raises the unread count on the tray and
// opens a pop-up window; the pop-up's Open button brings the main window back on the
// chat screen, and selecting the chat lowers the count again.
TEST(Console, AChatRequestOpensAPopupWhoseOpenButtonShowsTheChatScreen) {
  Sandbox box;
  // The main window hides itself before the event is pushed, so its being visible at the end can
  // only come from what follows. The pop-up waits for its button to have text, reports what it
  // displays, and only then clicks, as the click may end its page. The main page meanwhile polls
  // for the chat screen for about 15 seconds.
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label && label.startsWith('notif-')) {
      const open = document.getElementById('open-btn');
      for (let i = 0; i < 200 && !(open && open.textContent); i++) await pause(50);
      report('popup', {
        name: document.getElementById('name-line').textContent,
        text: document.getElementById('text-line').textContent,
      });
      open.click();
      return;
    }
    if (label !== 'main') return;
    for (let i = 0; i < 400 && document.documentElement.dataset.ready !== '1'; i++) await pause(50);
    await call('window.hide');
    const app = window.Alpine.$data(document.getElementById('app'));
    await app._handleEvent({ type: 'transfer_request', conversation_id: 42, visitor_name: 'Ann <b>' });
    report('pushed', { unread: app._unreadCount });
    for (let i = 0; i < 300 && app.page !== 'chat'; i++) await pause(50);
    await pause(300);
    report('opened', { page: app.page, unread: app._unreadCount, visible: await call('window.is_visible') });
  )JS"));
  Process p(box, js);
  auto pushed = p.wait_report("pushed", 40s);
  ASSERT_TRUE(pushed) << p.output();
  EXPECT_EQ((*pushed)["unread"], 1);

  auto popup = p.wait_report("popup", 30s);
  ASSERT_TRUE(popup) << p.output() << itest::read_file(box.trace());
  // The visitor's name must appear as plain text. Inserted as markup, the tag would become an
  // element and the text read back would be just "Ann ".
  EXPECT_EQ((*popup)["name"], "Ann <b>");
  EXPECT_EQ((*popup)["text"], "New chat waiting!");

  auto opened = p.wait_report("opened", 30s);
  ASSERT_TRUE(opened) << p.output();
  EXPECT_EQ((*opened)["page"], "chat");
  EXPECT_EQ((*opened)["unread"], 0);
  EXPECT_EQ((*opened)["visible"]["value"], true);

  // The count is already back to 0 by now, so the tooltip with 1 is looked for in the trace, which
  // keeps the earlier states.
  const auto trace = itest::read_file(box.trace());
  EXPECT_NE(trace.find("window.create notif-"), std::string::npos) << trace;
  EXPECT_NE(trace.find("tray.tooltip main-tray Nemla.Chat Operator (1 непрочитанных)"), std::string::npos) << trace;
}
