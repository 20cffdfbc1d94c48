// protect_secret / unprotect_secret: only the main window's local page.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "commands.h"
#include "fake_platform.h"
#include "host_test_util.h"

namespace {

using platform::Json;

// Sealing here just puts "sealed:" in front, so a test can read from the answer which way the text
// went. The calls are noted in a vector owned by the fixture, which can be checked even if no
// protector was ever made.
class FakeProtector : public platform::SecretProtector {
 public:
  explicit FakeProtector(std::vector<std::string>& calls) : calls_(calls) {}
  platform::Result<std::string> protect(const std::string& clear) override {
    calls_.push_back("protect");
    return "sealed:" + clear;
  }
  platform::Result<std::string> unprotect(const std::string& sealed) override {
    calls_.push_back("unprotect");
    if (sealed.rfind("sealed:", 0) != 0) return platform::make_error("record cannot be opened");
    // 7 is the length of "sealed:", so "sealed:tok-123" gives "tok-123".
    return sealed.substr(7);
  }

 private:
  std::vector<std::string>& calls_;
};

class SecretCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host.app = &app;
    host.make_secret_protector = [this](const std::string& dir, const std::string& id) {
      factory_args.push_back(dir + " " + id);
      return std::make_unique<FakeProtector>(calls);
    };
    // The sealing runs where the test can see its answer at once; the default runner has a test of its own.
    host.run_apart = [](std::function<void()> work) { work(); };
  }

  // Sends one command as if from the given window and page. The inline runner set above has the
  // answer in the reply before it is returned; handled keeps what dispatch_command returned.
  host_test::Reply call(const std::string& name, const Json& args, const std::string& label = "main",
                        bool local = true) {
    host_test::Reply reply;
    handled = nemla::dispatch_command(host, host_test::request(name, args, label, local), reply.responder());
    return reply;
  }

  fake::App app;
  nemla::HostContext host;
  std::vector<std::string> factory_args;
  std::vector<std::string> calls;
  bool handled = false;
};

TEST_F(SecretCommands, MainLocalPageProtectsAndUnprotects) {
  host_test::Reply sealed = call("protect_secret", Json{{"text", "tok-123"}});
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(sealed.result->value(), Json("sealed:tok-123"));

  host_test::Reply clear = call("unprotect_secret", Json{{"text", "sealed:tok-123"}});
  ASSERT_TRUE(clear.ok()) << clear.error();
  EXPECT_EQ(clear.result->value(), Json("tok-123"));

  // Created once, on first use, for the data folder and the identifier.
  EXPECT_EQ(factory_args, std::vector<std::string>{"/tmp/fake-data chat.nemla.operator"});
}

// A refused command still counts as handled and answers once, with an error. The labels "Main" and
// "" show that the window name must match exactly, and "main" with a remote page shows that the
// right name alone is not enough.
TEST_F(SecretCommands, RefusedForOtherWindowsAndRemotePages) {
  struct Case {
    const char* label;
    bool local;
  };
  for (const Case& c : {Case{"notif-1", true}, Case{"main", false}, Case{"notif-1", false},
                        Case{"Main", true}, Case{"", true}}) {
    for (const char* name : {"protect_secret", "unprotect_secret"}) {
      SCOPED_TRACE(std::string(name) + " from " + c.label + (c.local ? " local" : " remote"));
      host_test::Reply reply = call(name, Json{{"text", "sealed:x"}}, c.label, c.local);
      EXPECT_TRUE(handled);
      // Exactly one answer is required before its error is read.
      ASSERT_EQ(reply.calls, 1);
      EXPECT_NE(reply.error().find("not permitted"), std::string::npos) << reply.error();
    }
  }
  // The refusal comes before the protector is created, so a forbidden caller does not even cause
  // the factory to run.
  EXPECT_TRUE(factory_args.empty());
  EXPECT_TRUE(calls.empty());
}

// "garbled" lacks the prefix, so the fake refuses it, and its message arrives without any
// addition.
TEST_F(SecretCommands, ProtectorErrorsAreTheReply) {
  host_test::Reply reply = call("unprotect_secret", Json{{"text", "garbled"}});
  EXPECT_EQ(reply.error(), "record cannot be opened");
}

// Covers a missing key, a number, a null value, arguments that are null as a whole, and a key with
// the wrong case. The error names the field, and the protector is not called.
TEST_F(SecretCommands, TextMustBeAString) {
  for (const char* args : {R"({})", R"({"text":5})", R"({"text":null})", R"(null)", R"({"Text":"a"})"}) {
    SCOPED_TRACE(args);
    host_test::Reply reply = call("protect_secret", Json::parse(args));
    EXPECT_NE(reply.error().find("text"), std::string::npos) << reply.error();
  }
  EXPECT_TRUE(calls.empty());
}

// For an unknown name the dispatcher returns false and does not answer at all. The reply is then
// up to its caller.
TEST_F(SecretCommands, NamesAreExact) {
  for (const char* name : {"protect_secret ", "Protect_secret", "unprotect", "protect_secrets"}) {
    SCOPED_TRACE(name);
    host_test::Reply reply = call(name, Json{{"text", "a"}});
    EXPECT_FALSE(handled);
    EXPECT_EQ(reply.calls, 0);
  }
}

// A protector that waits on the keyring until the test lets it go.
class WaitingProtector : public platform::SecretProtector {
 public:
  platform::Result<std::string> protect(const std::string& clear) override {
    // The wait tests the flag as well as the signal, so a release that comes before the wait
    // begins is not lost and a spurious wake-up does no harm.
    std::unique_lock<std::mutex> lock(mu);
    // Sealing on the caller's thread would wait here for good: it gives up, and the test sees an answer too soon.
    if (!cv.wait_for(lock, std::chrono::seconds(10), [this] { return released; }))
      return platform::make_error("the caller was held");
    return "sealed:" + clear;
  }
  platform::Result<std::string> unprotect(const std::string&) override { return platform::make_error("unused"); }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
    cv.notify_all();
  }

 private:
  // Guards released, which the test sets on one thread and protect() reads on another.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

// Proves that the command returns while the sealing is still blocked, and that the answer arrives
// later from another thread.
TEST(SecretCommandsApart, AKeyringThatWaitsDoesNotHoldTheCaller) {
  fake::App app;
  nemla::HostContext host;  // the default runner: a thread of its own
  host.app = &app;
  auto protector = std::make_shared<WaitingProtector>();
  // Set in advance so that the command uses this object. The test keeps a share of its own, which
  // it needs to release the wait.
  host.secret_protector = protector;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<platform::Result<Json>> answer;
  // Called from the working thread, with mu, cv and answer captured by reference. Notifying while
  // mu is held keeps the test from waking, returning and destroying cv before notify_all is done.
  const platform::Responder respond = [&](platform::Result<Json> r) {
    std::lock_guard<std::mutex> lock(mu);
    answer.emplace(std::move(r));
    cv.notify_all();
  };
  ASSERT_TRUE(nemla::dispatch_command(host, host_test::request("protect_secret", Json{{"text", "tok"}}), respond));
  {
    // The command has returned while the keyring still waits: nothing is answered yet.
    std::lock_guard<std::mutex> lock(mu);
    // The lock is taken in a block of its own and given up before the release; otherwise the
    // responder could not store its answer.
    EXPECT_FALSE(answer.has_value());
  }
  protector->release();
  std::unique_lock<std::mutex> lock(mu);
  // 30 seconds is longer than the protector's own limit of 10, so if that one runs out its error
  // is reported here, not a bare timeout.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.has_value(); }))
      << "no answer after the keyring let go";
  ASSERT_TRUE(answer->ok()) << answer->error().message;
  EXPECT_EQ(answer->value(), Json("sealed:tok"));
}

}  // namespace
