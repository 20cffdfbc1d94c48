/*
 * Checks four decisions by feeding in fixed inputs and comparing the answers: whether a pattern
 * matches a text, whether a name is a platform operation, whether a named call from a labelled
 * window may go ahead, and whether a URL falls within a list of patterns. The call check runs
 * against the small table that classes() builds, so its expected outcomes hold for that table and
 * must change with it. No window or event loop is involved. The table loops use EXPECT and print
 * the row's inputs, so one bad row does not hide the rows after it.
 */
#include "platform/command_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::CheckOutcome;

// The pattern has to cover the whole text, and case counts: "main" refuses "mainx", "xmain" and
// "Main". A star stands for any run of characters, also an empty one, so "notif-*" takes "notif-"
// but not "notif", which lacks the dash.
TEST(GlobMatch, Table) {
  struct Case {
    const char* pattern;
    // A std::string, because the two longest rows build their text at run time.
    std::string text;
    bool match;
  };
  // The rows with 2000 letters guard the running time. A matcher that tried every way to split the
  // text between the five stars would practically never finish on the one that fails; going back
  // to the latest star alone keeps the work near text length times pattern length.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "mainx", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"notif-*", "notif-", true},
      {"notif-*", "notif-1712345678901", true},
      {"notif-*", "notif", false},
      {"notif-*", "Notif-1", false},
      {"notif-*", "xnotif-1", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"", "", true},
      {"", "a", false},
      {"**", "x", true},
      {"a*", "a", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*b*c", "acb", false},
      {"a*a*a", "aaaa", true},
      {"*-*", "notif-1", true},
      {"?", "a", false},  // only '*' is special
      {"?", "?", true},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {"*a*a*a*a*b", std::string(2000, 'a'), false},
      {"*a*a*a*a*b", std::string(2000, 'a') + "b", true},
  };
  for (const Case& c : cases) {
    // The text is cut to 40 characters so that a failing 2000-letter row stays readable.
    EXPECT_EQ(platform::glob_match(c.pattern, c.text), c.match)
        << "pattern \"" << c.pattern << "\" text \"" << c.text.substr(0, 40) << "\"";
  }
}

// One dot anywhere is enough, even "." by itself; whether such an operation exists is not asked
// here.
TEST(IsPlatformOperation, DotMeansPlatform) {
  EXPECT_TRUE(platform::is_platform_operation("window.show"));
  EXPECT_TRUE(platform::is_platform_operation("."));
  EXPECT_TRUE(platform::is_platform_operation("a.b.c"));
  EXPECT_FALSE(platform::is_platform_operation("update_tray_badge"));
  EXPECT_FALSE(platform::is_platform_operation(""));
}

// A small table of two classes in the shape of the program's own.
std::vector<platform::WindowClass> classes() {
  // "window.show" is in both classes, the other two operations in the first alone. That lets the
  // rows below tell a label without a class from a class without the operation.
  return {{"main", {"window.show", "store.get", "window.set_focus"}}, {"notif-*", {"window.show"}}};
}

TEST(CheckCommand, Table) {
  struct Case {
    const char* name;
    const char* label;
    bool local;
    CheckOutcome outcome;
  };
  // An operation that no class lists gives the same RefusedWindow as a label that no class
  // matches. The last three rows show that a remote page is turned away first: "window.nope" from
  // "other" would fail on its window too, yet the outcome is RefusedRemote.
  const Case cases[] = {
      {"window.show", "main", true, CheckOutcome::Permitted},
      {"store.get", "main", true, CheckOutcome::Permitted},
      {"window.show", "notif-", true, CheckOutcome::Permitted},
      {"window.show", "notif-123", true, CheckOutcome::Permitted},
      {"store.get", "notif-123", true, CheckOutcome::RefusedWindow},
      {"window.set_focus", "notif-123", true, CheckOutcome::RefusedWindow},
      {"window.show", "other", true, CheckOutcome::RefusedWindow},
      {"window.show", "Main", true, CheckOutcome::RefusedWindow},
      {"window.show", "notif", true, CheckOutcome::RefusedWindow},
      {"window.show", "", true, CheckOutcome::RefusedWindow},
      {"window.nope", "main", true, CheckOutcome::RefusedWindow},
      {"store.get", "main", false, CheckOutcome::RefusedRemote},
      {"window.show", "notif-1", false, CheckOutcome::RefusedRemote},
      {"window.nope", "other", false, CheckOutcome::RefusedRemote},
  };
  for (const Case& c : cases) {
    auto r = platform::check_command(classes(), c.name, c.label, c.local);
    EXPECT_EQ(r.outcome, c.outcome) << c.name << " from " << c.label << (c.local ? " local" : " remote");
    // Comparing with Permitted alone works because the names in this table have a dot. HostCommand
    // counts as permitted as well, as the next test shows.
    EXPECT_EQ(r.permitted(), c.outcome == CheckOutcome::Permitted) << c.name << " from " << c.label;
    // Checked in both directions: a refusal must give a reason, and a permitted call must leave
    // the error empty.
    EXPECT_EQ(r.error.empty(), r.permitted()) << c.name << " from " << c.label;
  }
}

// A name without a dot skips the class table, so labels that match no class get through, the empty
// one included. The check for a remote page still comes before that.
TEST(CheckCommand, HostCommandPassesFromEveryWindowButNeverFromARemotePage) {
  for (const char* label : {"main", "notif-", "notif-123", "other", "Main", "notif", ""}) {
    auto local = platform::check_command(classes(), "update_tray_badge", label, true);
    EXPECT_EQ(local.outcome, CheckOutcome::HostCommand) << label;
    EXPECT_TRUE(local.permitted()) << label;
    auto remote = platform::check_command(classes(), "update_tray_badge", label, false);
    EXPECT_EQ(remote.outcome, CheckOutcome::RefusedRemote) << label;
    EXPECT_FALSE(remote.permitted()) << label;
  }
}

TEST(CheckCommand, RefusalNamesTheOperation) {
  // Whole messages are compared, so a change of wording fails here. A window refusal names the
  // label; a remote one leaves it out and reads the same for dotted and undotted names.
  EXPECT_EQ(platform::check_command(classes(), "window.set_focus", "notif-1", true).error,
            "operation \"window.set_focus\" is not permitted for window \"notif-1\"");
  EXPECT_EQ(platform::check_command(classes(), "store.get", "main", false).error,
            "operation \"store.get\" is not permitted for a remote page");
  EXPECT_EQ(platform::check_command(classes(), "update_tray_badge", "main", false).error,
            "operation \"update_tray_badge\" is not permitted for a remote page");
}

// An empty table means no permission, not a missing restriction.
TEST(CheckCommand, NoClassesPermitNothingButHostCommands) {
  EXPECT_EQ(platform::check_command({}, "window.show", "main", true).outcome, CheckOutcome::RefusedWindow);
  EXPECT_EQ(platform::check_command({}, "update_tray_badge", "main", true).outcome,
            CheckOutcome::HostCommand);
}

TEST(UrlInScope, Table) {
  const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  struct Case {
    const char* url;
    bool in;
  };
  const Case cases[] = {
      {"https://example.com/page?q=1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+491234567", true},
      {"HTTPS://EXAMPLE.COM/", true},
      {"MailTo:x@example.com", true},
      {"https://", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"JavaScript://%0aalert(1)", false},
      {"data:text/html,<b>x</b>", false},
      {" https://example.com", false},
      {"\thttps://example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\n", false},
      {"http:foo", false},
      {"http:/foo", false},
      {"https:", false},
      {"httpsx://example.com", false},
      {"://example.com", false},
      {"1https://example.com", false},
      {"", false},
      {"example.com", false},
      {"nemla-app://localhost/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::url_in_scope(scope, c.url), c.in) << "\"" << c.url << "\"";
}

TEST(UrlInScope, EmptyScopeAdmitsNothing) { EXPECT_FALSE(platform::url_in_scope({}, "https://example.com")); }

}  // namespace
