// The start function: services in their order, the configuration thread, and how
// each start-up failure ends the process.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <optional>

#include "assemble.h"
#include "config_thread.h"
#include "fake_platform.h"
#include "fatal.h"
#include "host_test_util.h"

namespace {

using platform::Json;

// A service that is nothing but its name. RecordingAssembly reads name() when the service is added
// and never starts it, so start() has no work to do.
class NamedService : public platform::Service {
 public:
  explicit NamedService(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  platform::Status start(platform::App&) override { return {}; }

 private:
  std::string name_;
};

class NamedDeepLink : public platform::DeepLinkService {
 public:
  std::string name() const override { return "deep-link"; }
  platform::Status start(platform::App&) override { return {}; }
  void handle_args(const std::vector<std::string>&) override {}
  std::vector<std::string> current() const override { return {}; }
};

// What the recording builder saw, kept beyond the builder's life.
struct Recorded {
  std::vector<std::string> log;
  platform::CommandHandler command_handler;
  platform::SetupFn setup;
  std::optional<platform::AppConfig> config;
  std::vector<std::string> args;
  platform::SecondInstanceCallback second_instance;
  std::optional<platform::OpenerOptions> opener_options;
  std::optional<std::vector<std::string>> autostart_args;
  // What build_and_run hands back. It is 0 unless a test stores another exit code or an error here
  // before it calls run_with.
  platform::Result<int> result = 0;
};

// Turns each builder call into one log line and stores what came with it, so a test can check the
// order of the calls and later invoke the handlers itself, once run_with has returned.
class RecordingAssembly : public nemla::Assembly {
 public:
  explicit RecordingAssembly(Recorded& r) : r_(r) {}
  // The service is owned by the parameter and dies when this returns. Only its name stays behind,
  // in the log.
  void add_service(std::unique_ptr<platform::Service> service) override {
    r_.log.push_back("add_service " + service->name());
  }
  void set_command_handler(platform::CommandHandler handler) override {
    r_.log.push_back("set_command_handler");
    r_.command_handler = std::move(handler);
  }
  void set_setup(platform::SetupFn setup) override {
    r_.log.push_back("set_setup");
    r_.setup = std::move(setup);
  }
  platform::Result<int> build_and_run(platform::AppConfig config, std::vector<std::string> args) override {
    r_.log.push_back("build_and_run");
    r_.config = std::move(config);
    r_.args = std::move(args);
    return r_.result;
  }

 private:
  // Held by reference, so the Recorded object must outlive the builder. The tests declare it
  // before they make the seams.
  Recorded& r_;
};

// Builds a full set of seams for a run that succeeds. A failure test takes this set and replaces
// only the seam it wants to break. The lambdas that record hold r by reference, so r has to live
// as long as the seams are used.
nemla::RunSeams recording_seams(Recorded& r) {
  // Returns a factory, not a service: the service is made when run_with calls it. The name is held
  // as a bare pointer until then, which works because the callers below pass string literals.
  auto named = [&r](const char* name) {
    return [&r, name] { return std::unique_ptr<platform::Service>(new NamedService(name)); };
  };
  nemla::RunSeams seams;
  seams.make_builder = [&r] { return std::make_unique<RecordingAssembly>(r); };
  seams.services.single_instance = [&r](platform::SecondInstanceCallback callback) {
    // Kept so that a test can play the part of a later start after run_with is over.
    r.second_instance = std::move(callback);
    return std::unique_ptr<platform::Service>(new NamedService("single-instance"));
  };
  seams.services.deep_link = [] { return std::make_unique<NamedDeepLink>(); };
  seams.services.opener = [&r](platform::OpenerOptions options) {
    r.opener_options = options;
    return std::unique_ptr<platform::Service>(new NamedService("opener"));
  };
  seams.services.autostart = [&r](std::vector<std::string> extra) {
    r.autostart_args = std::move(extra);
    return std::unique_ptr<platform::Service>(new NamedService("autostart"));
  };
  seams.services.store = named("store");
  seams.services.notification = named("notification");
  seams.services.dialog = named("dialog");
  seams.services.process = named("process");
  seams.services.updater = named("updater");
  // Runs the job on the caller's thread, which gives the log one fixed order: "build_config"
  // directly follows "spawn_config_thread". Returning true reports that the thread was created;
  // the thread-failure tests return false without running the job.
  seams.spawn_config_thread = [&r](std::function<void()> job) {
    r.log.push_back("spawn_config_thread");
    job();
    return true;
  };
  seams.build_config = [&r] {
    r.log.push_back("build_config");
    platform::AppConfig config;
    config.identity.product_name = "Nemla Operator";
    return config;
  };
  // Only notes the code and returns, so the test process lives on. run_with therefore gets control
  // back after an abort and must still not go on to build_and_run.
  seams.abort_process = [&r](int code) { r.log.push_back("abort_process " + std::to_string(code)); };
  seams.args = {"/usr/bin/nemla-operator", "nemla-operator://auth/callback?token=t"};
  return seams;
}

// The whole log is compared at once, so a missing, extra or swapped step fails the test. The
// result 7 differs from the default 0, which proves that run_with returns the builder's code and
// not a constant.
TEST(RunWith, RegistersNineServicesInOrderThenHandlersThenConfigThenRuns) {
  Recorded r;
  r.result = 7;
  EXPECT_EQ(nemla::run_with(recording_seams(r)), 7);
  EXPECT_EQ(r.log, (std::vector<std::string>{
                       "add_service single-instance",
                       "add_service deep-link",
                       "add_service opener",
                       "add_service autostart",
                       "add_service store",
                       "add_service notification",
                       "add_service dialog",
                       "add_service process",
                       "add_service updater",
                       "set_command_handler",
                       "set_setup",
                       "spawn_config_thread",
                       "build_config",
                       "build_and_run",
                   }));
  // Checked with ASSERT because reading an empty optional on the next line would be undefined
  // behaviour.
  ASSERT_TRUE(r.config.has_value());
  EXPECT_EQ(r.config->identity.product_name, "Nemla Operator");
  EXPECT_EQ(r.args,
            (std::vector<std::string>{"/usr/bin/nemla-operator", "nemla-operator://auth/callback?token=t"}));
  ASSERT_TRUE(r.opener_options.has_value());
  EXPECT_TRUE(r.opener_options->intercept_link_clicks);
  ASSERT_TRUE(r.autostart_args.has_value());
  EXPECT_TRUE(r.autostart_args->empty());
}

// The callback runs after run_with has returned, so it must not depend on anything that lived only
// inside that call. Of the two arguments just the second is a link, hence one event.
TEST(RunWith, SingleInstanceCallbackForwardsLinksToMain) {
  Recorded r;
  nemla::run_with(recording_seams(r));
  ASSERT_TRUE(r.second_instance);
  fake::App app;
  app.add_window("main");
  r.second_instance(app, {"/usr/bin/nemla-operator", "nemla-operator://x"}, "/");
  EXPECT_EQ(app.lines("window."), (std::vector<std::string>{"window.show main", "window.set_focus main"}));
  EXPECT_EQ(app.lines("emit deep-link-url").size(), 1u);
}

// The command handler is not given the application; it has to reach it through state that the
// set-up function fills in. A count of 3 sent after the set-up shows up in the tooltip of this
// very app, which proves that both work on the same state.
TEST(RunWith, InstalledSetupAndCommandHandlerShareTheApplication) {
  Recorded r;
  nemla::run_with(recording_seams(r));
  ASSERT_TRUE(r.setup);
  ASSERT_TRUE(r.command_handler);

  // A badge call before the set-up step finds no tray and still answers null.
  host_test::Reply early;
  EXPECT_TRUE(
      r.command_handler(host_test::request("update_tray_badge", Json{{"count", 1}}), early.responder()));
  EXPECT_TRUE(early.ok());

  fake::App app;
  app.add_window("main");
  ASSERT_TRUE(r.setup(app).ok());
  host_test::Reply reply;
  EXPECT_TRUE(
      r.command_handler(host_test::request("update_tray_badge", Json{{"count", 3}}), reply.responder()));
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(app.tray_named("main-tray")->tooltip, "Nemla.Chat Operator (3 непрочитанных)");

  host_test::Reply unknown;
  // False means that no command has this name, which is different from a command that ran and
  // answered with an error.
  EXPECT_FALSE(r.command_handler(host_test::request("x", Json::object()), unknown.responder()));
}

TEST(RunWith, ThreadCreationFailureIsFatal) {
  Recorded r;
  nemla::RunSeams seams = recording_seams(r);
  seams.spawn_config_thread = [](std::function<void()>) { return false; };
  try {
    nemla::run_with(seams);
    FAIL() << "no fatal error";
  } catch (const nemla::FatalError& error) {
    EXPECT_STREQ(error.what(), "unable to create thread with 8MiB stack");
  }
  // The empty check comes first because back() on an empty vector is undefined.
  EXPECT_TRUE(r.log.empty() || r.log.back() != "build_and_run");
}

// The exception has to be caught inside the job: here it would otherwise escape into the test, and
// on a real thread it would call std::terminate. What remains is one fixed line on stderr and the
// abort code 101 as the last log entry.
TEST(RunWith, FailedConfigBuildWritesTheFixedLineAndAborts) {
  Recorded r;
  nemla::RunSeams seams = recording_seams(r);
  seams.build_config = []() -> platform::AppConfig { throw std::bad_alloc(); };
  testing::internal::CaptureStderr();
  nemla::run_with(seams);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string(nemla::kConfigBuildFailedLine) + "\n");
  EXPECT_EQ(r.log.back(), "abort_process 101");
  // The recorded abort returned, so this shows that run_with stops by itself and does not build an
  // application without a configuration.
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "build_and_run"), 0);
}

// The platform's message "boom" is kept and put after a fixed prefix, so the cause is still
// readable in the fatal error.
TEST(RunWith, BuildFailureIsFatalWithThePlatformsError) {
  Recorded r;
  r.result = platform::make_error("boom");
  try {
    nemla::run_with(recording_seams(r));
    FAIL() << "no fatal error";
  } catch (const nemla::FatalError& error) {
    EXPECT_STREQ(error.what(), "error while running nemla operator: boom");
  }
}

// The process-level outcome: what the entry makes of each failure.
class RunWithDeath : public ::testing::Test {
 protected:
  // In the "threadsafe" style the child process starts the test binary anew and runs the test up
  // to the death statement, instead of going on from a plain fork of a process that may have
  // threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Turns the routine's return value into the exit code of the process, so EXPECT_EXIT can check
  // it. It does not return.
  static void entry(const nemla::RunSeams& seams) {
    std::exit(nemla::run_main_routine([&] { nemla::run_with(seams); }));
  }
};

TEST_F(RunWithDeath, ThreadCreationFailureExits101) {
  Recorded r;
  nemla::RunSeams seams = recording_seams(r);
  seams.spawn_config_thread = [](std::function<void()>) { return false; };
  EXPECT_EXIT(entry(seams), ::testing::ExitedWithCode(101), "unable to create thread with 8MiB stack");
}

// The abort seam ends the process for real here, through std::_Exit, which runs no destructors and
// no exit handlers.
TEST_F(RunWithDeath, ConfigBuildFailureExits101AtOnce) {
  Recorded r;
  nemla::RunSeams seams = recording_seams(r);
  seams.build_config = []() -> platform::AppConfig { throw std::runtime_error("out of memory"); };
  seams.abort_process = [](int code) { std::_Exit(code); };
  // This builder prints a line if it is ever run. The pattern below is anchored at both ends, so
  // that line, or any other extra output, would make the match fail.
  seams.make_builder = [&r] {
    struct Loud : RecordingAssembly {
      using RecordingAssembly::RecordingAssembly;
      platform::Result<int> build_and_run(platform::AppConfig, std::vector<std::string>) override {
        std::fprintf(stderr, "build_and_run reached\n");
        return 0;
      }
    };
    return std::make_unique<Loud>(r);
  };
  EXPECT_EXIT(entry(seams), ::testing::ExitedWithCode(101),
              "^nemla operator: the generated application configuration failed during its creation\n$");
}

TEST_F(RunWithDeath, BuildFailureExits101WithTheMessage) {
  Recorded r;
  r.result = platform::make_error("boom");
  EXPECT_EXIT(entry(recording_seams(r)), ::testing::ExitedWithCode(101),
              "error while running nemla operator: boom");
}

TEST_F(RunWithDeath, SuccessExitsWithTheReturnedCode) {
  Recorded r;
  r.result = 0;
  EXPECT_EXIT(entry(recording_seams(r)), ::testing::ExitedWithCode(0), "");
}

// The message goes to stderr with one newline added, and the exception does not leave the routine.
TEST(RunMainRoutine, ZeroWhenItReturnsAnd101OnFatalError) {
  EXPECT_EQ(nemla::run_main_routine([] {}), 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(nemla::run_main_routine([] { throw nemla::FatalError("something broke"); }), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "something broke\n");
}

// Stack probes run in a fresh child process: glibc hands a new thread a cached
// stack of an earlier thread when it is large enough, so a long-lived test
// process could report a size that was never requested.
class ConfigThread : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

  // Asks the running thread for its actual attributes, not for the ones it was created with. If
  // the query fails the result is 0, which matches none of the expected sizes.
  static std::size_t current_stack_size() {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      // pthread_getattr_np may allocate memory inside attr, so it is destroyed after each
      // successful query.
      pthread_attr_destroy(&attr);
    }
    return size;
  }
};

TEST_F(ConfigThread, BuildRunsOnANamedThreadWithAnEightMebibyteStack) {
  auto child = [] {
    Recorded r;
    nemla::RunSeams seams = recording_seams(r);
    // Puts the real thread function back in place of the inline one; the other seams stay as
    // recorded.
    seams.spawn_config_thread = nemla::spawn_config_thread;
    const pthread_t caller = pthread_self();
    // Written on the configuration thread and read by the caller after run_with. No lock is needed
    // because the join orders the two.
    std::string report;
    seams.build_config = [&] {
      // Linux limits a thread name to 15 characters and the closing null, so 16 bytes hold every
      // name.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      report = "stack=" + std::to_string(current_stack_size()) + " name=" + name +
               " other-thread=" + (pthread_equal(caller, pthread_self()) ? "no" : "yes");
      return platform::AppConfig{};
    };
    nemla::run_with(seams);
    // Joined before the application is built.
    std::fprintf(stderr, "%s last=%s\n", report.c_str(), r.log.back().c_str());
    std::exit(0);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "stack=8388608 name=app-config other-thread=yes last=build_and_run");
}

TEST_F(ConfigThread, ThreadGetsExactlyTheRequestedStack) {
  // 3 MiB is 3145728 bytes and 12 MiB is 12582912. One lies below and one above the 8 MiB of the
  // configuration thread, so a size fixed inside the function would fail.
  for (std::size_t size : {std::size_t{3} << 20, std::size_t{12} << 20}) {
    auto child = [size] {
      std::size_t seen = 0;
      // seen is read as soon as the call returns, so the function must have joined its thread by
      // then.
      const bool ran =
          nemla::run_on_thread_with_stack([&] { seen = current_stack_size(); }, size, "stack-probe");
      std::fprintf(stderr, "ran=%d stack=%zu\n", ran, seen);
      std::exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "ran=1 stack=" + std::to_string(size) + "\n");
  }
}

// Failure is reported by the return value alone, and the job must not run on the caller's thread
// instead.
TEST_F(ConfigThread, ReportsAThreadThatCannotBeCreated) {
  bool ran = false;
  // No system can map a stack of half the address space.
  EXPECT_FALSE(nemla::run_on_thread_with_stack([&] { ran = true; }, std::size_t{1} << 62, "too-big"));
  EXPECT_FALSE(ran);
}

}  // namespace
