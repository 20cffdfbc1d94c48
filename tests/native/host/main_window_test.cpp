// The main window hides on a close request; the set-up step installs that.
#include "main_window.h"

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "setup.h"
#include "tray.h"

namespace {

using platform::WindowEventKind;

// Fires window events at a fake main window and checks how the host's handler responds. With a
// tray icon shown, a close request is cancelled and the window hidden; with none shown, the
// program exits, since a hidden window could not be brought back from the tray. Other events and
// other windows are left alone. The last tests check setup_app itself: the order of its steps and
// its error when the main window is missing.
TEST(CloseToHide, CloseRequestOfMainIsCancelledAndMainHidden) {
  fake::App app;
  fake::Window& main = app.add_window("main");
  main.visible = true;
  ASSERT_TRUE(nemla::setup_app(app).ok());
  ASSERT_EQ(main.handler_count(), 1u);
  // Drops the lines written by set-up, so the comparison below proves that hiding is the single
  // action taken.
  app.log.clear();

  platform::WindowEvent event = main.fire(WindowEventKind::CloseRequested);
  EXPECT_TRUE(event.close_prevented);
  EXPECT_FALSE(main.visible);
  EXPECT_EQ(app.log, std::vector<std::string>{"window.hide main"});
}

TEST(CloseToHide, WithNoTrayIconShownTheCloseEndsTheProgram) {
  // [tray created, tray shown] -> the program ends with 0 instead of hiding
  for (auto [created, shown] : {std::pair{false, false}, std::pair{true, false}}) {
    SCOPED_TRACE(created);
    fake::App app;
    fake::Window& main = app.add_window("main");
    main.visible = true;
    // Installs the handler alone, because setup_app would also create the tray that the first case
    // must lack.
    ASSERT_TRUE(nemla::install_close_to_hide(app).ok());
    if (created) {
      ASSERT_TRUE(nemla::setup_tray(app).ok());
      // The tray object exists but reports that it is not shown, so finding a tray is not enough
      // to allow hiding.
      app.tray_named("main-tray")->shown = false;
    }
    app.log.clear();
    platform::WindowEvent event = main.fire(WindowEventKind::CloseRequested);
    // The close is let through and exit is requested with code 0; hiding is not even attempted.
    EXPECT_FALSE(event.close_prevented);
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    EXPECT_TRUE(app.lines("window.hide").empty());
  }
}

TEST(CloseToHide, OtherEventsAreLeftAlone) {
  for (auto kind : {WindowEventKind::Destroyed, WindowEventKind::Focused, WindowEventKind::Blurred,
                    WindowEventKind::Resized, WindowEventKind::Moved, WindowEventKind::Other}) {
    SCOPED_TRACE(static_cast<int>(kind));
    fake::App app;
    fake::Window& main = app.add_window("main");
    main.visible = true;
    ASSERT_TRUE(nemla::setup_app(app).ok());
    app.log.clear();
    platform::WindowEvent event = main.fire(kind);
    EXPECT_FALSE(event.close_prevented);
    EXPECT_TRUE(main.visible);
    // Covers queries for which the fake has no line only indirectly, but no hide, exit or tray
    // change can have happened.
    EXPECT_TRUE(app.log.empty());
  }
}

TEST(CloseToHide, PopupWindowsCloseNormally) {
  fake::App app;
  app.add_window("main");
  // Added before set-up, so the missing handler shows that set-up picks the main window by label
  // and does not attach to whatever exists.
  fake::Window& popup = app.add_window("notif-1");
  ASSERT_TRUE(nemla::setup_app(app).ok());
  EXPECT_EQ(popup.handler_count(), 0u);
  EXPECT_FALSE(popup.fire(WindowEventKind::CloseRequested).close_prevented);
}

TEST(CloseToHide, FailedHideStillCancelsTheClose) {
  fake::App app;
  fake::Window& main = app.add_window("main");
  ASSERT_TRUE(nemla::setup_app(app).ok());
  main.failing = {"hide"};
  // The cancel must not depend on hide() succeeding, or a failed hide would let the window close.
  EXPECT_TRUE(main.fire(WindowEventKind::CloseRequested).close_prevented);
}

TEST(CloseToHide, RepeatedClosesKeepHiding) {
  fake::App app;
  fake::Window& main = app.add_window("main");
  ASSERT_TRUE(nemla::setup_app(app).ok());
  for (int i = 0; i < 3; ++i) {
    // Shown again by hand, since the fake stays hidden after the previous round.
    main.visible = true;
    EXPECT_TRUE(main.fire(WindowEventKind::CloseRequested).close_prevented);
    EXPECT_FALSE(main.visible);
  }
}

TEST(SetupApp, TrayFirstThenTheCloseHandler) {
  fake::App app;
  app.add_window("main");
  ASSERT_TRUE(nemla::setup_app(app).ok());
  // The whole log is compared, so an extra platform call during set-up would fail here as well.
  EXPECT_EQ(app.log, (std::vector<std::string>{"tray.create main-tray", "window.on_event main"}));
}

TEST(SetupApp, MissingMainWindowIsASetupError) {
  fake::App app;
  // Another window is present, so the error comes from the label and not from an empty list.
  app.add_window("notif-1");
  platform::Status status = nemla::setup_app(app);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("\"main\""), std::string::npos) << status.error().message;
  // A failed set-up must not fall back to attaching the handler to the other window.
  EXPECT_TRUE(app.lines("window.on_event").empty());
}

}  // namespace
