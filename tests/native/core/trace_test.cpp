// The opt-in trace file: off without NEMLA_TRACE, one whole line per action.
#include "platform/trace.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test gets a fresh file, named through an environment variable. That variable belongs to the
// whole process, so TearDown has to clear it before another test runs.
class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nemla-trace-XXXXXX";
    // mkstemp writes the final name into the array, which is why this is not a pointer to a
    // literal.
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
    setenv("NEMLA_TRACE", path_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("NEMLA_TRACE");
    unlink(path_.c_str());
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::string path_;
};

TEST_F(TraceFile, AppendsOneLinePerAction) {
  EXPECT_TRUE(platform::trace_enabled());
  platform::trace("window.show main");
  platform::trace("tray.tooltip main-tray two\nlines");
  // The line break inside the second action has become a space; otherwise it would read back as
  // two lines.
  EXPECT_EQ(lines(), (std::vector<std::string>{"window.show main", "tray.tooltip main-tray two lines"}));
}

TEST_F(TraceFile, LinesFromManyThreadsNeverInterleave) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Thread and line number make each text unique, and the long tail gives a split write more
      // chance to show.
      for (int i = 0; i < kLines; ++i)
        platform::trace("thread " + std::to_string(t) + " line " + std::to_string(i) + std::string(100, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto all = lines();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> distinct(all.begin(), all.end());
  // 8 threads with 200 lines each give 1600. The set finds repeated lines that the count would
  // miss, and the prefix check finds lines that begin in the middle of another.
  EXPECT_EQ(distinct.size(), all.size());
  for (const auto& line : all) EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
}

TEST(TraceOff, WritesNothingWithoutTheVariable) {
  // The variable may have been set in the environment that started the tests.
  unsetenv("NEMLA_TRACE");
  EXPECT_FALSE(platform::trace_enabled());
  platform::trace("window.show main");  // must not crash or create anything
}

}  // namespace
