// Answers to page calls: from any thread, exactly once, and never silently lost.
#include <gmock/gmock.h>

#include <thread>

#include "gui_harness.h"

namespace gtk_test {
namespace {

using ::testing::HasSubstr;

// Drives four probe operations from one page and checks what each call settles to when its handler
// answers from another thread, answers twice, never answers or throws. The handlers run while
// run() is active; the page reports every settled result under its own name, and the expectations
// read those reports afterwards. The "done" report ends the run, so the page sends it last.
class ResponderTest : public GuiTest {};

TEST_F(ResponderTest, AnswersFromWorkerThreadsReachThePageOnce) {
  set_classes({"probe.threaded", "probe.silent", "probe.throws", "probe.twice"}, {});
  assets_.add("/index.html", test_page(R"JS(
    (async () => {
      const call = (op, args) => settle(window.__NEMLA__.invoke(op, args));
      await report("threaded", await call("probe.threaded", { n: 41 }));
      await report("twice", await call("probe.twice"));
      await report("silent", await call("probe.silent"));
      await report("throws", await call("probe.throws"));
      await report("done", true);
    })();
  )JS"));
  exit_when_reported({"done"});
  std::vector<std::thread> workers;
  std::map<std::string, platform::OperationHandler> ops;
  ops["probe.threaded"] = [&](App&, const platform::CommandRequest& request,
                              const platform::Responder& respond) {
    // The number is read here and copied into the thread with the responder, so the worker needs
    // nothing from the request once the handler has returned: 41 goes in, 42 comes back.
    const int n = request.args.value("n", 0);
    workers.emplace_back([respond, n] { respond(Json{{"answer", n + 1}, {"thread", "worker"}}); });
  };
  ops["probe.twice"] = [&](App&, const platform::CommandRequest&, const platform::Responder& respond) {
    workers.emplace_back([respond] {
      respond(Json("first"));
      respond(platform::make_error("second answer"));
    });
  };
  ops["probe.silent"] = [](App&, const platform::CommandRequest&, const platform::Responder&) {};
  ops["probe.throws"] = [](App&, const platform::CommandRequest& request, const platform::Responder&) {
    (void)request.args.at("missing").get<int>();  // throws
  };
  std::vector<std::unique_ptr<platform::Service>> services;
  services.push_back(std::make_unique<ProbeService>("probe", "", ops));

  auto code = run({}, std::move(services));
  // Joined before the first ASSERT, which leaves the test when it fails: destroying a thread that
  // is still joinable would end the whole process.
  for (auto& worker : workers) worker.join();

  ASSERT_TRUE(code.ok()) << code.error().message;
  ASSERT_EQ(*code, 0) << reports_text();
  EXPECT_EQ(value("threaded"), (Json{{"ok", true}, {"value", {{"answer", 42}, {"thread", "worker"}}}}));
  EXPECT_EQ(value("twice"), (Json{{"ok", true}, {"value", "first"}}));
  EXPECT_EQ(value("silent")["ok"], false);
  EXPECT_THAT(value("silent")["error"].get<std::string>(), HasSubstr("no answer"));
  EXPECT_EQ(value("throws")["ok"], false);
  EXPECT_THAT(value("throws")["error"].get<std::string>(), HasSubstr("probe.throws"));
}

}  // namespace
}  // namespace gtk_test
