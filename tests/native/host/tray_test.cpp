// The tray icon "main-tray": how the set-up step creates it, its click and menu
// handlers.
#include "tray.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "png_icon.h"
#include "setup.h"

namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayEventKind;

// Goes through the whole set-up step and then looks at the settings the tray was created with, so
// it covers what setup_app passes on as well as the tray code.
TEST(TraySetup, CreatesMainTrayWithLogoTooltipAndMenu) {
  fake::App app;
  app.add_window("main");
  ASSERT_TRUE(nemla::setup_app(app).ok());

  fake::Tray* tray = app.tray_named("main-tray");
  ASSERT_NE(tray, nullptr);
  const platform::TraySettings& s = tray->settings;
  EXPECT_EQ(s.id, "main-tray");
  EXPECT_EQ(s.tooltip, "Nemla.Chat Operator");
  // The 1024-pixel logo at the largest size a tray shows.
  EXPECT_EQ(s.icon.width, 128u);
  EXPECT_EQ(s.icon.height, 128u);
  // Four bytes for each pixel: 128 * 128 * 4 = 65536.
  EXPECT_EQ(s.icon.rgba.size(), 128u * 128u * 4u);
  // A left click must not open the menu, because it has a use of its own: it brings back the main
  // window.
  EXPECT_FALSE(s.menu_on_left_click);
  EXPECT_TRUE(s.on_click);
  EXPECT_TRUE(s.on_menu);

  struct Expected {
    const char* id;
    const char* text;
    bool separator;
  };
  const Expected expected[] = {
      {"open", "Открыть панель", false},
      {"", "", true},
      {"status_online", "\xE2\x97\x8F Онлайн", false},   // U+25CF BLACK CIRCLE
      {"status_offline", "\xE2\x97\x8B Офлайн", false},  // U+25CB WHITE CIRCLE
      {"", "", true},
      {"quit", "Выход", false},
  };
  // The sizes must agree before the loop indexes both lists. Separators carry an empty id and
  // text, so the flag is what marks them.
  ASSERT_EQ(s.menu.entries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.menu.entries[i].id, expected[i].id);
    EXPECT_EQ(s.menu.entries[i].text, expected[i].text);
    EXPECT_EQ(s.menu.entries[i].separator, expected[i].separator);
    EXPECT_TRUE(s.menu.entries[i].enabled);
  }
}

// Calls the handlers through the stored settings, as a tray would, after setup_app has returned.
// They must therefore still reach the application by then.
TEST(TraySetup, InstalledHandlersReachTheApplication) {
  fake::App app;
  fake::Window& main = app.add_window("main");
  ASSERT_TRUE(nemla::setup_app(app).ok());
  fake::Tray* tray = app.tray_named("main-tray");
  ASSERT_NE(tray, nullptr);

  tray->settings.on_click(platform::TrayEvent{TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(main.visible);
  EXPECT_TRUE(main.focused);

  tray->settings.on_menu("quit");
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

// The expected message is built from the decoder's own error, so the test does not depend on its
// wording. No tray.create line means that the logo is decoded before a tray is requested.
TEST(TraySetup, UndecodableLogoFailsWithTrayIconErrorAndCreatesNoTray) {
  fake::App app;
  app.add_window("main");
  const std::uint8_t garbage[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  auto decoder = nemla::load_png_icon(garbage);
  ASSERT_FALSE(decoder.ok());

  platform::Status status = nemla::setup_tray(app, garbage);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Failed to load tray icon: " + decoder.error().message);
  EXPECT_TRUE(app.lines("tray.create").empty());
}

// The platform's error comes through as it is, without the "Failed to load tray icon: " prefix,
// which belongs to the logo alone.
TEST(TraySetup, TrayCreationFailureIsTheSetupError) {
  fake::App app;
  app.add_window("main");
  app.fail_create_tray = true;
  platform::Status status = nemla::setup_app(app);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "no tray host");
  // The close handler is not installed once the tray failed.
  EXPECT_TRUE(app.lines("window.on_event").empty());
}

// An empty reason is not a special case: the prefix stays, with its trailing space.
TEST(TrayIconError, PrefixesTheReason) {
  EXPECT_EQ(nemla::format_tray_icon_error("bad CRC"), "Failed to load tray icon: bad CRC");
  EXPECT_EQ(nemla::format_tray_icon_error(""), "Failed to load tray icon: ");
}

// Event kind, button and button state must all match. A click sends a press and a release, so
// acting on the release alone shows the window once. The rows for double click, enter, move and
// leave carry Left and Up as well, which proves that the kind is tested too.
TEST(TrayClick, OnlyLeftButtonReleaseShowsAndFocusesMain) {
  struct Case {
    const char* name;
    platform::TrayEvent event;
    bool shows;
  };
  const Case cases[] = {
      {"left up", {TrayEventKind::Click, MouseButton::Left, ButtonState::Up}, true},
      {"left down", {TrayEventKind::Click, MouseButton::Left, ButtonState::Down}, false},
      {"right up", {TrayEventKind::Click, MouseButton::Right, ButtonState::Up}, false},
      {"right down", {TrayEventKind::Click, MouseButton::Right, ButtonState::Down}, false},
      {"middle up", {TrayEventKind::Click, MouseButton::Middle, ButtonState::Up}, false},
      {"double left", {TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
      {"enter", {TrayEventKind::Enter, MouseButton::Left, ButtonState::Up}, false},
      {"move", {TrayEventKind::Move, MouseButton::Left, ButtonState::Up}, false},
      {"leave", {TrayEventKind::Leave, MouseButton::Left, ButtonState::Up}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case, so an empty log really belongs to this event.
    fake::App app;
    fake::Window& main = app.add_window("main");
    nemla::handle_tray_click(app, c.event);
    if (c.shows) {
      EXPECT_EQ(app.log, (std::vector<std::string>{"window.show main", "window.set_focus main"}));
      EXPECT_TRUE(main.visible);
    } else {
      EXPECT_TRUE(app.log.empty());
    }
  }
}

// The first half has no window at all, and the click leaves no trace. The log is therefore still
// empty when the second half adds one and compares it as a whole.
TEST(TrayClick, FailuresAndMissingWindowAreIgnored) {
  fake::App app;
  nemla::handle_tray_click(app, {TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
  EXPECT_TRUE(app.log.empty());

  fake::Window& main = app.add_window("main");
  main.failing = {"show"};
  main.minimized = true;
  nemla::handle_tray_click(app, {TrayEventKind::Click, MouseButton::Left, ButtonState::Up});
  // Un-minimising and focus still follow a failed show: the window comes back to the operator.
  EXPECT_EQ(app.log,
            (std::vector<std::string>{"window.show main", "window.unminimize main", "window.set_focus main"}));
  EXPECT_FALSE(main.minimized);
  EXPECT_TRUE(main.focused);
}

// The id is compared in full: "Quit", "open " and "status" do nothing. The status items do not
// change anything themselves; they emit a tray-action event that says what is wanted.
TEST(TrayMenu, ActsOnTheExactItemId) {
  struct Case {
    const char* id;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"open", {"window.show main", "window.set_focus main"}},
      {"status_online", {"emit tray-action \"set_online\""}},
      {"status_offline", {"emit tray-action \"set_offline\""}},
      {"quit", {"app.exit 0"}},
      {"Quit", {}},
      {"open ", {}},
      {"status", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    fake::App app;
    app.add_window("main");
    // The second window shows that a status item gives one event, not one for each window.
    app.add_window("notif-1");
    nemla::handle_tray_menu(app, c.id);
    EXPECT_EQ(app.log, c.log);
  }
}

// The payload is the plain string, not an object around it.
TEST(TrayMenu, StatusPayloadIsTheBareStringFromTheHost) {
  fake::App app;
  app.add_window("main");
  nemla::handle_tray_menu(app, "status_online");
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].payload, platform::Json("set_online"));
  EXPECT_TRUE(app.emitted[0].payload.is_string());
  EXPECT_EQ(app.emitted[0].source, "");  // the host, not a window
}

// The status items need the main window even though they only emit an event: without it they do
// nothing, although another window is open. Quit does not look for a window, so the process can
// still be ended.
TEST(TrayMenu, WithoutMainWindowNothingIsEmittedButQuitStillExits) {
  for (const char* id : {"open", "status_online", "status_offline"}) {
    SCOPED_TRACE(id);
    fake::App app;
    app.add_window("notif-1");
    nemla::handle_tray_menu(app, id);
    EXPECT_TRUE(app.log.empty());
  }
  fake::App app;
  nemla::handle_tray_menu(app, "quit");
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

// The fake records the event even when the emission fails, so a count of 2 shows that the first
// failure did not block the second item.
TEST(TrayMenu, FailedEmissionIsIgnored) {
  fake::App app;
  app.add_window("main");
  app.fail_emit = true;
  nemla::handle_tray_menu(app, "status_offline");
  nemla::handle_tray_menu(app, "status_online");
  EXPECT_EQ(app.emitted.size(), 2u);
}

// Zero gives the plain name without brackets. Every other count gets the same word, without plural
// forms or digit grouping. 4294967295 is the largest 32-bit unsigned value and would come out
// negative if it passed through a signed int.
TEST(BadgeTooltip, CountInDecimalWithFixedSuffix) {
  EXPECT_EQ(nemla::badge_tooltip(0), "Nemla.Chat Operator");
  EXPECT_EQ(nemla::badge_tooltip(1), "Nemla.Chat Operator (1 непрочитанных)");
  EXPECT_EQ(nemla::badge_tooltip(1000000), "Nemla.Chat Operator (1000000 непрочитанных)");
  EXPECT_EQ(nemla::badge_tooltip(4294967295u), "Nemla.Chat Operator (4294967295 непрочитанных)");
}

}  // namespace
