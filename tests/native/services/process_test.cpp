/*
 * Tests exit and restart with an app that only records exit codes and an exec function that only
 * records its arguments, so the test program survives both. Restart works in two steps: the
 * operation checks the executable and answers, then a posted task, run here by run_posted(), has
 * the stores written and calls exec. The fixture starts a store service on the same app, so each
 * recorded exec can include what the store file held at that moment.
 */
#include "process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_app.h"
#include "platform/services.h"

namespace {

using platform::Json;

struct ExecCall {
  std::string path;
  std::vector<std::string> argv;
  std::string store_file_then;  // what the store file held when the process would be replaced
  bool fd_closes_on_exec = false;
};

class Process : public ::testing::Test {
 protected:
  Process() {
    app.set_args({"/opt/nemla/nemla-operator", "--flag", "nemla-operator://auth/callback?token=a b"});
    app.add_service(store.get());
    EXPECT_TRUE(store->start(app).ok());
  }

  // The exec given here notes the state of the process at the moment of replacement, then returns
  // -1 with errno set, as a real exec does when it returns at all. It captures this, so the
  // service must not outlive the fixture; the tests keep it in a local.
  std::unique_ptr<platform::Service> make(std::string executable) {
    platform::ProcessOptions o;
    o.executable = std::move(executable);
    o.exec = [this](const std::string& path, const std::vector<std::string>& argv) {
      ExecCall c{path, argv, read_store(), false};
      if (probe_fd >= 0) c.fd_closes_on_exec = (::fcntl(probe_fd, F_GETFD) & FD_CLOEXEC) != 0;
      calls.push_back(c);
      errno = ENOEXEC;
      return -1;
    };
    auto svc = platform::make_process_service(std::move(o));
    EXPECT_TRUE(svc->start(app).ok());
    return svc;
  }
  // Gives an empty string when the file does not exist yet.
  std::string read_store() const {
    std::ifstream in(app.data_dir() + "/credentials.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fake::FakeApp app;
  std::unique_ptr<platform::Service> store = platform::make_store_service();
  std::vector<ExecCall> calls;
  int probe_fd = -1;
};

TEST_F(Process, ExitEndsTheApplicationWithTheCode) {
  auto svc = make("/bin/true");
  fake::Operations ops(*svc);
  struct Case {
    Json args;
    int code;
  } cases[] = {{{{"code", 3}}, 3}, {Json::object(), 0}, {{{"code", 0}}, 0}, {{{"code", -1}}, -1}};
  for (const auto& c : cases) {
    auto r = ops.call(app, "process.exit", c.args);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, Json(nullptr));
    EXPECT_EQ(app.exit_codes().back(), c.code) << c.args.dump();
  }
  std::size_t before = app.exit_codes().size();
  // A string, a fraction and numbers beyond int. 2147483648 is one above the largest 32-bit int,
  // and 18446744073709551615 would become -1 if it were simply cast.
  for (Json bad : {Json{{"code", "1"}}, Json{{"code", 1.5}}, Json{{"code", 1e12}},
                   Json{{"code", 18446744073709551615ull}}, Json{{"code", 2147483648ll}}})
    EXPECT_FALSE(ops.call(app, "process.exit", bad).ok()) << bad.dump();
  EXPECT_EQ(app.exit_codes().size(), before);
}

TEST_F(Process, RestartAnswersFirstThenRunsTheSameProgramWithTheSameArguments) {
  auto svc = make("/bin/true");
  fake::Operations ops(*svc);
  auto r = ops.call(app, "process.restart");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(calls.empty());  // the reply went out before anything else
  app.run_posted();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, "/bin/true");
  EXPECT_EQ(calls[0].argv, app.args());
  // No exit is requested, even though the fake exec came back as failed.
  EXPECT_TRUE(app.exit_codes().empty());
}

TEST_F(Process, RestartWritesPendingStoreChangesAndLeaksNoDescriptor) {
  fake::Operations store_ops(*store);
  int rid =
      (*store_ops.call(app, "store.load", {{"path", "credentials.json"}, {"autoSave", 3600000}}))["rid"];
  // With so large an autoSave value this change is still pending when restart is called, so the
  // restart itself has to write it.
  store_ops.call(app, "store.set", {{"rid", rid}, {"key", "settings"}, {"value", {{"theme", "dark"}}}});
  probe_fd = ::open("/dev/null", O_RDONLY);  // opened without close-on-exec
  ASSERT_GE(probe_fd, 0);

  auto svc = make("/bin/true");
  fake::Operations ops(*svc);
  ASSERT_TRUE(ops.call(app, "process.restart").ok());
  app.run_posted();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Json::parse(calls[0].store_file_then), (Json{{"settings", {{"theme", "dark"}}}}));
  EXPECT_TRUE(calls[0].fd_closes_on_exec);
  ::close(probe_fd);
}

TEST_F(Process, RestartUsesTheExecutableResolvedAtStart) {
  // An empty executable makes the service use the path of the running program, here the test
  // binary.
  auto svc = make("");
  fake::Operations ops(*svc);
  ASSERT_TRUE(ops.call(app, "process.restart").ok());
  app.run_posted();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST_F(Process, RestartOfAMissingProgramIsRefused) {
  auto svc = make("/nonexistent/nemla-operator");
  fake::Operations ops(*svc);
  auto r = ops.call(app, "process.restart");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("/nonexistent/nemla-operator"), std::string::npos);
  // The refusal comes before anything is posted, so running the queue must not reach exec.
  app.run_posted();
  EXPECT_TRUE(calls.empty());
}

}  // namespace
