// The real executable on a desktop: under the window manager that the test command
// runs, and with a tray host of the test's own on a private session bus (and, where a
// test says so, a system tray of the old kind on the display). The tray item and its
// menu as a host sees them, close-to-hide only while an icon is shown, the XEmbed icon
// standing in while the watcher refuses or is late, pop-up windows that never cover each other, what a pop-up may do to other
// windows, the main window's minimum size, and a later start that brings a
// minimised main window back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "integration/launcher.h"
#include "integration/tray_host.h"
#include "integration/xembed_tray.h"

using namespace std::chrono_literals;
using itest::Process;
using itest::Sandbox;

namespace {

const char* kPrelude = R"JS(
const report = (step, data) => console.log('NEMLA-TEST ' + JSON.stringify(Object.assign({ step }, data)));
const N = window.__NEMLA__;
const label = N ? N.metadata.currentWindow.label : null;
const call = async (cmd, args) => {
  try { return { ok: true, value: await N.invoke(cmd, args || {}) }; }
  catch (e) { return { ok: false, error: String((e && e.message) || e) }; }
};
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (cond) => { for (let i = 0; i < 600 && !(await cond()); i++) await pause(50); };
const pageReady = () => until(() => document.documentElement.dataset.ready === '1');
const visible = async () => (await call('window.is_visible')).value === true;
)JS";

std::string script(const std::string& body) { return std::string(kPrelude) + "(async () => {\n" + body + "\n})();\n"; }

std::string pixmap_bytes(GVariant* pixmaps) {
  std::string all;
  GVariantIter iter;
  g_variant_iter_init(&iter, pixmaps);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&iter, "(ii@ay)", &w, &h, &bytes)) {
    gsize n = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &n, 1));
    all += std::to_string(w) + "x" + std::to_string(h) + ":" + std::string(data, n);
    g_variant_unref(bytes);
  }
  return all;
}

std::string tooltip_title(itest::TrayHost& host, const std::string& item) {
  GVariant* tip = host.item_property(item, "ToolTip");
  if (tip == nullptr) return "<none>";
  const char* title = nullptr;
  g_variant_get_child(tip, 2, "&s", &title);
  std::string out = title;
  g_variant_unref(tip);
  return out;
}

std::string icon_of(itest::TrayHost& host, const std::string& item) {
  GVariant* pixmaps = host.item_property(item, "IconPixmap");
  if (pixmaps == nullptr) return {};
  std::string out = pixmap_bytes(pixmaps);
  g_variant_unref(pixmaps);
  return out;
}

template <class Cond>
bool eventually(Cond cond, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return cond();
}

// The menu's top-level items as (id, label or "-" for a separator).
std::vector<std::pair<int, std::string>> menu_items(itest::TrayHost& host, const std::string& item) {
  std::vector<std::pair<int, std::string>> out;
  GVariant* reply = host.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                              g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (reply == nullptr) return out;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &props, nullptr);
    const char* text = nullptr;
    const char* type = nullptr;
    std::string shown = g_variant_lookup(props, "type", "&s", &type) && std::string(type) == "separator" ? "-"
                        : g_variant_lookup(props, "label", "&s", &text)                             ? text
                                                                                                     : "?";
    out.emplace_back(id, shown);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return out;
}

std::size_t last_index(const std::vector<std::string>& lines, const std::string& line) {
  std::size_t at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) at = i;
  return at;
}

}  // namespace

TEST(Desktop, TheTrayItemShowsOnAStatusNotifierHost) {
  Sandbox box;
  itest::PrivateBus bus(box);
  ASSERT_FALSE(bus.address().empty());
  itest::TrayHost host(bus.address());
  ASSERT_TRUE(host.ready());
  box.set_bus(bus.address());
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label !== 'main') return;
    await pageReady();
    await until(visible);
    await call('window.close');  // the tray shows: the window only hides
    report('hidden', { visible: await visible() });
    await until(visible);        // the host's click brings it back
    report('shown', {});
    await call('update_tray_badge', { count: 5 });
    report('badged', {});
  )JS"));
  Process p(box, js);
  auto item = host.wait_item(30s);
  ASSERT_TRUE(item) << p.output();

  // Icon, tooltip and menu as the host reads them.
  EXPECT_TRUE(eventually([&] { return tooltip_title(host, *item) == "Nemla.Chat Operator"; }, 10s));
  const std::string logo = icon_of(host, *item);
  EXPECT_NE(logo.find("32x32:"), std::string::npos);
  GVariant* menu = host.item_property(*item, "Menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);
  const std::vector<std::pair<int, std::string>> expected_menu = {
      {1, "Открыть панель"}, {2, "-"}, {3, "\u25CF Онлайн"}, {4, "\u25CB Офлайн"}, {5, "-"}, {6, "Выход"}};
  EXPECT_EQ(menu_items(host, *item), expected_menu);

  // A close request while the icon shows hides the window; Activate brings it back.
  auto hidden = p.wait_report("hidden", 40s);
  ASSERT_TRUE(hidden) << p.output();
  EXPECT_EQ((*hidden)["visible"], false);
  EXPECT_FALSE(p.exited());
  GVariant* done = host.call(*item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 0, 0));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  ASSERT_TRUE(p.wait_report("shown", 20s)) << p.output();
  const auto lines = itest::trace_lines(box);
  EXPECT_LT(last_index(lines, "window.hide main"), last_index(lines, "window.show main"));
  EXPECT_LT(last_index(lines, "window.show main"), last_index(lines, "window.focus main"));

  // The badge changes the pixmap and the tooltip.
  ASSERT_TRUE(p.wait_report("badged", 20s)) << p.output();
  EXPECT_TRUE(eventually([&] { return tooltip_title(host, *item) == "Nemla.Chat Operator (5 непрочитанных)"; }, 10s));
  const std::string badge = icon_of(host, *item);
  EXPECT_FALSE(badge.empty());
  EXPECT_NE(badge, logo);

  // The menu's quit item ends the program with exit code 0.
  done = host.call(*item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", 6, "clicked", g_variant_new_string(""), 0u));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
  EXPECT_EQ(p.wait_exit(20s), 0) << p.output();
}

TEST(Desktop, WithNoTrayShownClosingTheMainWindowEndsTheProgram) {
  Sandbox box;
  itest::PrivateBus bus(box);  // a session bus with no watcher on it
  ASSERT_FALSE(bus.address().empty());
  box.set_bus(bus.address());
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label !== 'main') return;
    await pageReady();
    await until(visible);
    report('closing', {});
    await call('window.close');
  )JS"));
  Process p(box, js);
  ASSERT_TRUE(p.wait_report("closing", 40s)) << p.output();
  EXPECT_EQ(p.wait_exit(20s), 0) << p.output();
  EXPECT_EQ(itest::read_file(box.trace()).find("window.hide main"), std::string::npos);
}

// The page closes its window each time the tray menu's online item is chosen (the test
// chooses it over the bus), and reports whether the window then hid.
const char* kCloseOnTrayAction = R"JS(
    if (label !== 'main') return;
    await pageReady();
    await until(visible);
    let closes = 0;
    await N.event.listen('tray-action', async () => {
      const n = ++closes;
      await call('window.close');
      report('closed-' + n, { visible: await visible() });
      await until(visible);
      report('shown-' + n, {});
    });
    report('listening', {});
)JS";

// Chooses a menu item of the item `item` as a host does.
void choose(itest::TrayHost& host, const std::string& item, int id) {
  GVariant* done = host.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
}

void activate(itest::TrayHost& host, const std::string& item) {
  GVariant* done = host.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                             g_variant_new("(ii)", 0, 0));
  ASSERT_NE(done, nullptr);
  g_variant_unref(done);
}

// A desktop with a system tray of the old kind, and a session bus of the test's own
// for the program (its watcher is the test's to start).
struct TrayDesktop {
  Sandbox box;
  itest::PrivateBus bus{box};
  itest::XembedTray tray;
  bool ready() {
    if (bus.address().empty() || !tray.ready(10s)) return false;
    box.set_bus(bus.address());
    return true;
  }
};

// A watcher that refuses the item: the XEmbed icon shows in the system tray and closing
// the window only hides it. When the watcher's name passes to one that takes items, the
// item registers again and the XEmbed icon goes.
TEST(Desktop, ARefusedRegistrationKeepsTheXembedIconAndRetriesWithTheNextWatcher) {
  TrayDesktop desk;
  ASSERT_TRUE(desk.ready());
  auto& [box, bus, tray] = desk;
  auto refusing = std::make_unique<itest::TrayHost>(bus.address(), itest::Registrations::Refuse);
  ASSERT_TRUE(refusing->ready());
  auto js = itest::write_script(box, "t.js", script(kCloseOnTrayAction));
  Process p(box, js);
  auto item = refusing->wait_registration(40s);
  ASSERT_TRUE(item) << p.output();
  ASSERT_TRUE(itest::wait_trace(box, "sni.refused main-tray", 20s)) << itest::read_file(box.trace());
  ASSERT_TRUE(eventually([&] { return tray.shown_icons() == 1; }, 20s)) << itest::read_file(box.trace());
  ASSERT_TRUE(p.wait_report("listening", 40s)) << p.output();

  choose(*refusing, *item, 3);  // the close request comes while only the XEmbed icon shows
  auto closed = p.wait_report("closed-1", 20s);
  ASSERT_TRUE(closed) << p.output();
  EXPECT_EQ((*closed)["visible"], false);
  EXPECT_FALSE(p.exited());

  // The watcher's name changes owner: the item registers with the new one.
  refusing.reset();
  itest::TrayHost accepting(bus.address());
  ASSERT_TRUE(accepting.ready());
  auto registered = accepting.wait_item(30s);
  ASSERT_TRUE(registered) << itest::read_file(box.trace());
  EXPECT_EQ(*registered, *item);
  EXPECT_TRUE(eventually([&] { return tray.shown_icons() == 0; }, 20s)) << itest::read_file(box.trace());
  activate(accepting, *item);
  ASSERT_TRUE(p.wait_report("shown-1", 20s)) << p.output();
  choose(accepting, *item, 6);
  EXPECT_EQ(p.wait_exit(20s), 0) << p.output();
}

// A watcher that answers after the item's grace period: the XEmbed icon stands in (and
// closing hides) until the answer comes; then the item is hosted, the XEmbed icon goes,
// and closing still hides.
TEST(Desktop, ALateRegistrationShowsTheXembedIconUntilTheWatcherAnswers) {
  TrayDesktop desk;
  ASSERT_TRUE(desk.ready());
  auto& [box, bus, tray] = desk;
  itest::TrayHost host(bus.address(), itest::Registrations::Hold);
  ASSERT_TRUE(host.ready());
  auto js = itest::write_script(box, "t.js", script(kCloseOnTrayAction));
  Process p(box, js);
  auto item = host.wait_registration(40s);
  ASSERT_TRUE(item) << p.output();
  ASSERT_TRUE(itest::wait_trace(box, "sni.late main-tray", 30s)) << itest::read_file(box.trace());
  ASSERT_TRUE(eventually([&] { return tray.shown_icons() == 1; }, 20s)) << itest::read_file(box.trace());
  ASSERT_TRUE(p.wait_report("listening", 40s)) << p.output();

  choose(host, *item, 3);
  auto closed = p.wait_report("closed-1", 20s);
  ASSERT_TRUE(closed) << p.output();
  EXPECT_EQ((*closed)["visible"], false);
  activate(host, *item);
  ASSERT_TRUE(p.wait_report("shown-1", 20s)) << p.output();

  // The late answer: hosted now, the XEmbed icon goes; closing still hides.
  EXPECT_EQ(host.answer_held(), 1);
  ASSERT_TRUE(itest::wait_trace(box, "sni.registered main-tray", 20s)) << itest::read_file(box.trace());
  EXPECT_TRUE(eventually([&] { return tray.shown_icons() == 0; }, 20s)) << itest::read_file(box.trace());
  EXPECT_EQ(host.registrations(), 1);
  choose(host, *item, 3);
  closed = p.wait_report("closed-2", 20s);
  ASSERT_TRUE(closed) << p.output();
  EXPECT_EQ((*closed)["visible"], false);
  EXPECT_FALSE(p.exited());
  choose(host, *item, 6);
  EXPECT_EQ(p.wait_exit(20s), 0) << p.output();
}

// Under openbox without a compositor (as here) a pop-up cannot be see-through: it is
// made opaque, its page is told so and draws the card over the whole window with no
// slide-in, in the main window's font. Neither the pop-up's start nor the main page's
// makes a refused call, and the main page warns of nothing preloaded in vain (the
// pop-up's own close, ten seconds on, comes after the engine's check of that).
TEST(Desktop, APopupWithoutACompositorIsOpaqueAndNothingIsRefusedAtStart) {
  Sandbox box;
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label && label.startsWith('notif-')) {
      await until(() => document.readyState === 'complete');
      await document.fonts.ready;
      // The window shows once its page has loaded: the card is measured as it is seen.
      await until(() => document.visibilityState === 'visible');
      const card = document.getElementById('card');
      const style = getComputedStyle(card);
      report('popup', {
        label, transparent: N.metadata.currentWindow.transparent,
        opaque: document.documentElement.classList.contains('opaque'),
        animation: style.animationName, radius: style.borderTopLeftRadius,
        card: [card.offsetLeft, card.offsetTop, card.offsetWidth, card.offsetHeight],
        window: [innerWidth, innerHeight],
        font: getComputedStyle(document.getElementById('name-line')).fontFamily,
        roboto: document.fonts.check('600 14px Roboto'),
      });
      return;
    }
    if (label !== 'main') return;
    await pageReady();
    report('main', { font: getComputedStyle(document.body).fontFamily, transparent: N.metadata.currentWindow.transparent });
    const app = window.Alpine.$data(document.getElementById('app'));
    await app._handleEvent({ type: 'transfer_request', conversation_id: 5, visitor_name: 'Vera' });
  )JS"));
  Process p(box, js);
  auto main = p.wait_report("main", 60s);
  ASSERT_TRUE(main) << p.output();
  EXPECT_EQ((*main)["transparent"], false);
  auto popup = p.wait_report("popup", 60s);
  ASSERT_TRUE(popup) << p.output();
  const std::string popup_label = (*popup)["label"];
  EXPECT_EQ((*popup)["transparent"], false);
  EXPECT_EQ((*popup)["opaque"], true);
  EXPECT_EQ((*popup)["animation"], "none");
  EXPECT_EQ((*popup)["radius"], "0px");
  const auto window = (*popup)["window"].get<std::vector<int>>();
  ASSERT_EQ(window.size(), 2u);
  EXPECT_EQ((*popup)["card"].get<std::vector<int>>(), (std::vector<int>{0, 0, window[0], window[1]}))
      << "the card fills the window";
  EXPECT_EQ((*popup)["font"], (*main)["font"]);
  EXPECT_EQ((*popup)["roboto"], true);
  EXPECT_TRUE(itest::wait_trace(box, "window.opaque " + popup_label, 5s)) << itest::read_file(box.trace());

  // The barrier: the pop-up closes itself after ten seconds.
  ASSERT_TRUE(itest::wait_trace(box, "window.destroy " + popup_label, 60s)) << itest::read_file(box.trace());
  for (const std::string& line : itest::trace_lines(box)) EXPECT_NE(line.rfind("refused ", 0), 0u) << line;
  EXPECT_EQ(p.output().find("preloaded"), std::string::npos) << p.output();
}

// Seven chat requests at once: the two that five newer ones follow before their turn are
// never opened; the other five pop-ups, each a 360x130 window of its own, overlap no other
// open one and are all gone on time. A double Accept accepts once,
// and a pop-up can neither hide the main window nor set the badge.
TEST(Desktop, PopupWindowsNeverCoverEachOther) {
  Sandbox box;
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label && label.startsWith('notif-')) {
      const q = new URLSearchParams(location.search);
      if (q.get('convId') !== '7') return;
      const accept = document.getElementById('accept-btn');
      await until(() => accept && !accept.hidden);
      // An operator clicks a pop-up once it shows (after its page has loaded); it waits
      // until the main page has seen it on screen with the whole stack of five.
      let seenByMain = false;
      await N.event.listen('test-seen', (e) => {
        if (Array.isArray(e.payload) && e.payload.includes(label) && e.payload.length >= 5) seenByMain = true;
      });
      await until(() => seenByMain);
      // The two tries a pop-up must not get through.
      const hideMain = await call('window.hide', { label: 'main' });
      const moveMain = await call('window.set_position', { label: 'main', x: 0, y: 0 });
      const badge = await call('update_tray_badge', { count: 9 });
      const moveSelf = await call('window.set_position', { label, x: 100, y: 100 });
      report('rights', { label, hideMain, moveMain, badge, moveSelf });
      accept.click();
      accept.click();
      return;
    }
    if (label !== 'main') return;
    await pageReady();
    const app = window.Alpine.$data(document.getElementById('app'));
    const accepted = [];
    app.acceptChat = (id) => { accepted.push(id); };
    await call('window.hide');
    const seen = new Map();  // label -> {x, y, w, h, first, last}
    let most = 0, overlaps = [];
    const sample = async () => {
      const labels = ((await call('window.get_all_windows')).value || []).filter((l) => l.startsWith('notif-'));
      const boxes = [];
      for (const l of labels) {
        const pos = await call('window.outer_position', { label: l });
        const size = await call('window.inner_size', { label: l });
        const visible = await call('window.is_visible', { label: l });
        if (!pos.ok || !size.ok || visible.value !== true) continue;
        // Just shown, a window reads as the screen's corner until the window manager has
        // placed it; pop-ups stand at the bottom right.
        if (pos.value.x === 0 && pos.value.y === 0) continue;
        const b = { l, x: pos.value.x, y: pos.value.y, w: size.value.width, h: size.value.height };
        boxes.push(b);
        const s = seen.get(l) || { first: Date.now() };
        seen.set(l, Object.assign(s, b, { last: Date.now() }));
      }
      most = Math.max(most, boxes.length);
      if (boxes.length > 0) await call('event.emit', { event: 'test-seen', payload: boxes.map((b) => b.l) });
      for (let i = 0; i < boxes.length; i++)
        for (let j = i + 1; j < boxes.length; j++) {
          const a = boxes[i], b = boxes[j];
          if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) overlaps.push([a, b]);
        }
      return labels.length;
    };
    const start = Date.now();
    await Promise.all([1, 2, 3, 4, 5, 6, 7].map((id) =>
      app._handleEvent({ type: 'transfer_request', conversation_id: id, visitor_name: 'V' + id })));
    for (let i = 0; i < 800; i++) {
      const open = await sample();
      if (seen.size >= 5 && open === 0) break;
      await pause(50);
    }
    report('popups', { most, overlaps, accepted, took: Date.now() - start,
                       windows: [...seen.values()].map(({ l, x, y, w, h, first, last }) =>
                         ({ l, x, y, w, h, life: last - first })) });
  )JS"));
  Process p(box, js);
  auto rights = p.wait_report("rights", 60s);
  ASSERT_TRUE(rights) << p.output();
  for (const char* refused : {"hideMain", "moveMain", "badge"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE((*rights)[refused]["ok"]) << (*rights)[refused];
  }
  EXPECT_TRUE((*rights)["moveSelf"]["ok"]) << (*rights)["moveSelf"];

  auto r = p.wait_report("popups", 90s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["windows"].size(), 5u) << *r;
  EXPECT_EQ((*r)["most"], 5) << *r;
  EXPECT_TRUE((*r)["overlaps"].empty()) << (*r)["overlaps"];
  for (const auto& w : (*r)["windows"]) {
    EXPECT_EQ(w["w"], 360) << w;
    EXPECT_EQ(w["h"], 130) << w;
    EXPECT_LT(w["life"].get<int>(), 15000) << w;
  }
  EXPECT_EQ((*r)["accepted"], nlohmann::json::array({7}));
  // The main page hid its window once; the pop-up's tries changed nothing.
  const auto lines = itest::trace_lines(box);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "window.hide main"), 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "refused update_tray_badge " + (*rights)["label"].get<std::string>()),
            lines.end());
}

TEST(Desktop, TheMainWindowsContentIsNeverSmallerThan600By400) {
  Sandbox box;
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label !== 'main') return;
    await pageReady();
    await until(visible);
    await until(() => window.innerWidth >= 1000);
    await call('window.set_size', { width: 300, height: 200 });
    await until(() => window.innerWidth < 1000);
    await until(async () => { const w = window.innerWidth; await pause(100); return w === window.innerWidth; });
    report('size', { width: window.innerWidth, height: window.innerHeight });
  )JS"));
  Process p(box, js);
  auto r = p.wait_report("size", 60s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["width"], 600) << *r;
  EXPECT_EQ((*r)["height"], 400) << *r;
}

TEST(Desktop, ALaterStartBringsAMinimisedMainWindowBack) {
  Sandbox box;
  auto js = itest::write_script(box, "t.js", script(R"JS(
    if (label !== 'main') return;
    await pageReady();
    await until(visible);
    await call('window.minimize');
    await until(async () => (await call('window.is_minimized')).value === true);
    report('minimised', { minimised: (await call('window.is_minimized')).value });
    // Back means shown and focused at the same moment; reading the focus again afterwards
    // would also catch the window manager moving it for an instant while it settles.
    await until(async () => (await call('window.is_minimized')).value === false
                         && (await call('window.is_focused')).value === true);
    report('restored', { visible: await visible() });
  )JS"));
  Process first(box, js);
  auto m = first.wait_report("minimised", 40s);
  ASSERT_TRUE(m) << first.output();
  ASSERT_EQ((*m)["minimised"], true);
  Process second(box, "");
  EXPECT_EQ(second.wait_exit(20s), 0) << second.output();
  // Only reported once the window was no longer minimised and had the focus.
  auto r = first.wait_report("restored", 30s);
  ASSERT_TRUE(r) << first.output();
  EXPECT_EQ((*r)["visible"], true);
}
