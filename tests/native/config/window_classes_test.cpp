/*
 * Checks two tables of rules, one saying which window may call which platform operation and one
 * saying which URLs may be opened outside. The first tests pin the permission sets themselves by
 * size, by module and by what is left out of them. The later tests pass the same classes to
 * check_command with a caller label, a local flag and sometimes a target window, and compare the
 * outcome with those sets. A new operation or grant therefore usually means changing several of
 * the numbers here together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "app_config.h"
#include "platform/command_check.h"
#include "platform/operations.h"

namespace {

using platform::CheckOutcome;

// Compares the pattern text itself and does no wildcard matching, so ops("notif-1") yields the
// empty set while ops("notif-*") yields the pop-ups' set. The classes are static because the
// returned reference points into them; it must outlive the call, and two calls must give iterators
// into the same set.
const std::set<std::string>& ops(const std::string& pattern) {
  static const auto classes = nemla::window_classes();
  for (const auto& c : classes)
    if (c.label_pattern == pattern) return c.permitted_operations;
  static const std::set<std::string> none;
  return none;
}

// The size is asserted before indexing, as a shorter list would make classes[1] an out-of-range
// read.
TEST(WindowClasses, CountsAndSubset) {
  const auto classes = nemla::window_classes();
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes[0].label_pattern, "main");
  EXPECT_EQ(classes[1].label_pattern, "notif-*");
  EXPECT_EQ(ops("main").size(), 148u);
  EXPECT_EQ(ops("notif-*").size(), 93u);
  // std::includes needs both ranges sorted in the same order, which std::set provides. With 148
  // and 93 entries, the subset leaves 55 operations that only the main window has.
  EXPECT_TRUE(
      std::includes(ops("main").begin(), ops("main").end(), ops("notif-*").begin(), ops("notif-*").end()));
}

// Looking at the main window's set is enough, because the pop-ups' set is proved above to be a
// subset of it. A misspelt grant would otherwise go unnoticed, since it would simply never match a
// call.
TEST(WindowClasses, EveryGrantNamesAnOperationOfThePlatform) {
  const auto& catalogue = platform::operation_catalogue();
  const std::set<std::string> known(catalogue.begin(), catalogue.end());
  for (const auto& op : ops("main")) EXPECT_TRUE(known.count(op)) << op;
}

// Works from the catalogue towards the grants, the reverse of the test above. Together they fix
// the catalogue at 148 + 9 = 157 distinct names, so a newly added operation fails here until it is
// either granted or listed.
TEST(WindowClasses, ExactlyTheseOperationsArePermittedNowhere) {
  std::set<std::string> unlisted;
  for (const auto& op : platform::operation_catalogue())
    if (!ops("main").count(op)) unlisted.insert(op);
  const std::set<std::string> expected = {
      "deep_link.register",     "deep_link.unregister",     "deep_link.is_registered",
      "opener.open_path",       "window.set_title",         "window.set_min_size",
      "window.set_decorations", "window.set_always_on_top", "window.center"};
  EXPECT_EQ(unlisted, expected);
}

// The main column adds up to 148 and the pop-up column to 93, the totals checked above. Since the
// prefixes do not overlap, no granted operation can lie outside these modules.
TEST(WindowClasses, PerModuleCounts) {
  struct Row {
    const char* module;
    std::size_t main;
    std::size_t popups;
  };
  const Row rows[] = {
      {"app.", 7, 7},      {"autostart.", 3, 0}, {"deep_link.", 1, 0}, {"dialog.", 5, 0},
      {"event.", 4, 4},    {"image.", 5, 5},     {"menu.", 22, 22},    {"notification.", 16, 0},
      {"opener.", 2, 0},   {"path.", 8, 8},      {"process.", 2, 0},   {"resources.", 1, 1},
      {"store.", 14, 0},   {"tray.", 11, 11},    {"updater.", 4, 0},   {"webview.", 5, 4},
      {"window.", 38, 31},
  };
  // rfind with position 0 can match only at the start, so this is a prefix test. The dot at the
  // end of each prefix keeps "app." from also counting a module whose name merely begins with
  // "app".
  auto count = [](const std::set<std::string>& s, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [&](const std::string& op) { return op.rfind(prefix, 0) == 0; }));
  };
  for (const Row& r : rows) {
    EXPECT_EQ(count(ops("main"), r.module), r.main) << r.module;
    EXPECT_EQ(count(ops("notif-*"), r.module), r.popups) << r.module;
  }
}

// The rows also show which rule wins. A page that is not local is refused as remote even for the
// host's own command, and an unknown operation is refused like one that was not granted. Labels
// match with case and in full for "main", while "notif-*" accepts an empty tail: "notif-" passes
// and "notif" does not.
TEST(WindowClasses, CheckCommandTable) {
  const auto classes = nemla::window_classes();
  struct Case {
    const char* name;
    const char* label;
    bool local;
    CheckOutcome outcome;
  };
  const Case cases[] = {
      // a pop-up may emit, close itself, ask whether a window is visible and move itself
      {"event.emit", "notif-1712345678901", true, CheckOutcome::Permitted},
      {"window.close", "notif-1712345678901", true, CheckOutcome::Permitted},
      {"window.is_visible", "notif-1712345678901", true, CheckOutcome::Permitted},
      {"window.set_position", "notif-1712345678901", true, CheckOutcome::Permitted},
      {"window.internal_toggle_maximize", "notif-1", true, CheckOutcome::Permitted},
      {"webview.internal_toggle_devtools", "notif-1", true, CheckOutcome::Permitted},
      {"event.listen", "notif-", true, CheckOutcome::Permitted},
      // …but may not read the store, create windows, focus, minimise or open URLs
      {"store.get", "notif-1712345678901", true, CheckOutcome::RefusedWindow},
      {"webview.create_webview_window", "notif-1", true, CheckOutcome::RefusedWindow},
      {"window.create", "notif-1", true, CheckOutcome::RefusedWindow},
      {"window.set_focus", "notif-1", true, CheckOutcome::RefusedWindow},
      {"window.minimize", "notif-1", true, CheckOutcome::RefusedWindow},
      {"window.start_dragging", "notif-1", true, CheckOutcome::RefusedWindow},
      {"opener.open_url", "notif-1", true, CheckOutcome::RefusedWindow},
      // the main window
      {"store.get", "main", true, CheckOutcome::Permitted},
      {"opener.open_url", "main", true, CheckOutcome::Permitted},
      {"window.set_focus", "main", true, CheckOutcome::Permitted},
      {"webview.create_webview_window", "main", true, CheckOutcome::Permitted},
      {"deep_link.get_current", "main", true, CheckOutcome::Permitted},
      {"deep_link.register", "main", true, CheckOutcome::RefusedWindow},
      {"opener.open_path", "main", true, CheckOutcome::RefusedWindow},
      {"window.set_title", "main", true, CheckOutcome::RefusedWindow},
      {"window.center", "main", true, CheckOutcome::RefusedWindow},
      {"no_such.operation", "main", true, CheckOutcome::RefusedWindow},
      // labels of no class, and near misses
      {"event.emit", "other", true, CheckOutcome::RefusedWindow},
      {"event.emit", "Main", true, CheckOutcome::RefusedWindow},
      {"event.emit", "notif", true, CheckOutcome::RefusedWindow},
      {"event.emit", "main-2", true, CheckOutcome::RefusedWindow},
      // remote pages
      {"app.version", "main", false, CheckOutcome::RefusedRemote},
      {"event.emit", "notif-1", false, CheckOutcome::RefusedRemote},
      {"update_tray_badge", "main", false, CheckOutcome::RefusedRemote},
      // the host's own command, from every window but the pop-ups (the badge is the main window's)
      {"update_tray_badge", "main", true, CheckOutcome::HostCommand},
      {"update_tray_badge", "notif-1712345678901", true, CheckOutcome::RefusedWindow},
      {"update_tray_badge", "other", true, CheckOutcome::HostCommand},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::check_command(classes, c.name, c.label, c.local).outcome, c.outcome)
        << c.name << " from " << c.label << (c.local ? "" : " (remote)");
  }
}

// Holding the grant is not enough for these operations: the target must be the caller itself.
// Window notif-1712345678901 may not hide notif-1712345678902, although both labels match the same
// class.
TEST(WindowClasses, PopupsShowHideCloseMoveAndResizeOnlyTheirOwnWindow) {
  const auto classes = nemla::window_classes();
  const std::string popup = "notif-1712345678901";
  for (const char* op : {"window.show", "window.hide", "window.close", "window.set_position", "window.set_size",
                         "window.internal_toggle_maximize"}) {
    SCOPED_TRACE(op);
    // Their own window, named or not.
    EXPECT_TRUE(platform::check_command(classes, op, popup, true).permitted());
    EXPECT_TRUE(platform::check_command(classes, op, popup, true, popup).permitted());
    // Any other: the main window, another pop-up.
    for (const std::string other : {"main", "notif-1712345678902"}) {
      // The outcome is the same as for a missing grant, so the error text is also checked for the
      // operation's name.
      auto r = platform::check_command(classes, op, popup, true, other);
      EXPECT_EQ(r.outcome, CheckOutcome::RefusedWindow) << other;
      EXPECT_NE(r.error.find(op), std::string::npos) << r.error;
    }
    // The main window keeps every right over every window.
    EXPECT_TRUE(platform::check_command(classes, op, "main", true, popup).permitted());
  }
  // Queries about other windows stay open to the pop-ups.
  EXPECT_TRUE(platform::check_command(classes, "window.is_visible", popup, true, "main").permitted());
}

// Runs the whole catalogue through check_command, so the decision is compared with the raw sets
// for every operation and not just for the rows picked above. The label "notif-99" stands for any
// pop-up.
TEST(WindowClasses, MainMayCallEveryGrantedOperationAndPopupsExactlyTheirs) {
  const auto classes = nemla::window_classes();
  for (const auto& op : platform::operation_catalogue()) {
    EXPECT_EQ(platform::check_command(classes, op, "main", true).permitted(), ops("main").count(op) == 1)
        << op;
    EXPECT_EQ(platform::check_command(classes, op, "notif-99", true).permitted(),
              ops("notif-*").count(op) == 1)
        << op;
    // The main window has the widest grants, so refusing it here shows that no grant outweighs a
    // page being remote.
    EXPECT_FALSE(platform::check_command(classes, op, "main", false).permitted()) << op;
  }
}

// The scheme is matched without regard to case and from the very first character, so a leading
// space puts a URL out of scope. Web URLs need the "//" as well, which is why "http:foo" fails,
// whereas mailto: and tel: go without it.
TEST(OpenUrlScope, Table) {
  const auto scope = nemla::open_url_scope();
  struct Case {
    const char* url;
    bool in;
  };
  const Case cases[] = {
      {"https://nemla.chat/account/delete", true},
      {"mailto:support@nemla.chat", true},
      {"tel:+4930123456", true},
      {"http://example.com", true},
      {"HTTPS://NEMLA.CHAT", true},
      {"ftp://example.com/file.zip", false},
      {"file:///home/user/.ssh/id_ed25519", false},
      {"javascript:alert(1)", false},
      {" https://nemla.chat", false},
      {"http:foo", false},
      {"nemla-operator://auth/callback?token=x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::url_in_scope(scope, c.url), c.in) << c.url;
}

}  // namespace
