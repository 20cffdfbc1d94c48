// Building and running the application: start order, failures, exit codes, trays.
#include <gmock/gmock.h>

#include <thread>

#include "gui_harness.h"

namespace gtk_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A service that records its own start. The log belongs to the test and is shared by plain
// pointer, so it must outlive the run that owns the services.
class OrderedService : public platform::Service {
 public:
  // The default result means success; passing an error makes start() fail with it.
  OrderedService(std::string name, std::vector<std::string>* log, platform::Status result = {})
      : name_(std::move(name)), log_(log), result_(std::move(result)) {}
  std::string name() const override { return name_; }
  platform::Status start(App& app) override {
    // The suffix records whether a window existed at that moment, which lets one log prove both
    // the order of services and that they came before the main window.
    log_->push_back(name_ + (app.windows().empty() ? " (no windows)" : " (windows!)"));
    return result_;
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  platform::Status result_;
};

class AppRunTest : public GuiTest {};

TEST_F(AppRunTest, ServicesStartInOrderBeforeTheMainWindowAndSetUpRunsOnceAfterIt) {
  assets_.add("/index.html", test_page(""));
  std::vector<std::string> log;
  std::vector<std::unique_ptr<platform::Service>> services;
  services.push_back(std::make_unique<OrderedService>("first", &log));
  services.push_back(std::make_unique<OrderedService>("second", &log));
  int setups = 0;

  auto code = run(
      [&](App& app) -> platform::Status {
        ++setups;
        log.push_back(app.window("main") != nullptr ? "setup (main exists)" : "setup (no main)");
        // Services can be looked up by name from set-up on; an unknown name gives null.
        EXPECT_NE(app.service("second"), nullptr);
        EXPECT_EQ(app.service("third"), nullptr);
        EXPECT_THAT(app.args(), ElementsAre("gtk_tests"));
        EXPECT_EQ(app.data_dir(), dir_ + "/data/chat.nemla.gtk-test");
        // Posted, so the test ends only if the loop really runs posted work. The 3 has to come
        // back as the result of run(), and it cannot be mistaken for an ordinary 0.
        app.post([&app] { app.exit(3); });
        return {};
      },
      std::move(services));

  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(setups, 1);
  EXPECT_THAT(log, ElementsAre("first (no windows)", "second (no windows)", "setup (main exists)"));
}

TEST_F(AppRunTest, AServiceThatFailsToStartStopsTheBuild) {
  assets_.add("/index.html", test_page(""));
  std::vector<std::string> log;
  std::vector<std::unique_ptr<platform::Service>> services;
  // The failing service stands first: if the build went on regardless, "never" would turn up in
  // the log.
  services.push_back(std::make_unique<OrderedService>("broken", &log, platform::make_error("no socket")));
  services.push_back(std::make_unique<OrderedService>("never", &log));
  bool setup_ran = false;

  auto code = run(
      [&](App&) -> platform::Status {
        setup_ran = true;
        return {};
      },
      std::move(services));

  ASSERT_FALSE(code.ok());
  // The message carries both the service's name and its own reason, so a failed start can be
  // traced to its service.
  EXPECT_THAT(code.error().message, HasSubstr("broken"));
  EXPECT_THAT(code.error().message, HasSubstr("no socket"));
  EXPECT_THAT(log, ElementsAre("broken (no windows)"));
  EXPECT_FALSE(setup_ran);
}

TEST_F(AppRunTest, AFailedSetUpPrintsTheSetUpFailureAndExitsNonZero) {
  assets_.add("/index.html", test_page(""));
  ::testing::internal::CaptureStderr();
  auto code =
      run([](App&) -> platform::Status { return platform::make_error("the tray icon image is broken"); });
  // Fetched before the first ASSERT, which could otherwise return with stderr still captured.
  const std::string err = ::testing::internal::GetCapturedStderr();

  // A failed set-up is reported differently from a failed service: run() succeeds and hands back a
  // non-zero exit code, and the reason goes to stderr.
  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_NE(*code, 0);
  EXPECT_THAT(err, HasSubstr("set-up"));
  EXPECT_THAT(err, HasSubstr("the tray icon image is broken"));
}

TEST_F(AppRunTest, AnIdentifierThatIsNoFolderNameIsRefused) {
  // The identifier becomes a folder name, and this one would climb out of the data directory.
  config_.identity.identifier = "../escape";
  auto code = run();
  ASSERT_FALSE(code.ok());
  EXPECT_THAT(code.error().message, HasSubstr("identifier"));
}

TEST_F(AppRunTest, TrayWorksWithoutATrayHost) {
  assets_.add("/index.html", test_page(""));
  auto code = run([](App& app) -> platform::Status {
    platform::TraySettings settings;
    settings.id = "main-tray";
    settings.tooltip = "Test App";
    // Four bytes for each pixel: 2 x 2 x 4 = 16.
    settings.icon = platform::Image{2, 2, std::vector<std::uint8_t>(16, 0xFF)};
    settings.menu.entries = {platform::MenuEntry::item("show", "Show"), platform::MenuEntry::sep(),
                             platform::MenuEntry::item("quit", "Quit")};
    auto tray = app.create_tray(settings);
    EXPECT_TRUE(tray.ok());
    // Returning the error makes set-up fail, which ends the run instead of leaving it without
    // anyone to call exit.
    if (!tray) return tray.error();
    // The lookup must give back the very tray that was created, not a copy.
    EXPECT_EQ(app.tray("main-tray"), *tray);
    EXPECT_EQ(app.tray("other"), nullptr);
    EXPECT_FALSE(app.create_tray(settings).ok());  // the id is taken
    EXPECT_TRUE((*tray)->set_tooltip("Test App (3 unread)").ok());
    EXPECT_TRUE((*tray)->set_icon(platform::Image{1, 1, {1, 2, 3, 4}}).ok());
    // 4 x 4 pixels would need 64 bytes and only 3 are given.
    EXPECT_FALSE((*tray)->set_icon(platform::Image{4, 4, {1, 2, 3}}).ok());  // pixels do not match the size
    platform::TraySettings broken;
    broken.id = "broken";
    // The same size check applies on creation: 3 x 3 needs 36 bytes, not one.
    broken.icon = platform::Image{3, 3, {0}};
    EXPECT_FALSE(app.create_tray(broken).ok());
    // Asked for while set-up is still running, and the run must end all the same.
    app.exit(0);
    return {};
  });

  ASSERT_TRUE(code.ok()) << code.error().message;
  // The first icon and tooltip are traced in the same form as later changes, so 2x2 is the
  // starting icon and 1x1 the one set afterwards.
  EXPECT_TRUE(traced("tray.create main-tray"));
  EXPECT_TRUE(traced("tray.icon main-tray 2x2"));
  EXPECT_TRUE(traced("tray.tooltip main-tray Test App"));
  EXPECT_TRUE(traced("tray.tooltip main-tray Test App (3 unread)"));
  EXPECT_TRUE(traced("tray.icon main-tray 1x1"));
}

TEST_F(AppRunTest, WorkPostedFromAnotherThreadRunsOnTheLoopThread) {
  assets_.add("/index.html", test_page(""));
  std::thread::id loop_thread, ran_on;
  // Declared outside the set-up function because destroying a std::thread that has not been joined
  // terminates the program.
  std::thread worker;
  auto code = run([&](App& app) -> platform::Status {
    // Set-up runs on the loop's own thread, which makes its id the one to compare with.
    loop_thread = std::this_thread::get_id();
    worker = std::thread([&app, &ran_on] {
      app.post([&app, &ran_on] {
        ran_on = std::this_thread::get_id();
        app.exit(0);
      });
    });
    return {};
  });
  // Joined before the ASSERT below, which may leave the test early.
  worker.join();

  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(ran_on, loop_thread);
}

}  // namespace
}  // namespace gtk_test
