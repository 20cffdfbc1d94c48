// Starts the real console executable under the test's display with a private set
// of per-user folders, a trace file and a test script injected into its pages,
// and reads what it reports.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace itest {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A private home for one test: data, config and runtime folders, trace, output.
class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/nemla-itest-XXXXXX";
    root_ = mkdtemp(tmpl);
    for (const char* d : {"data", "config", "runtime", "cache", "home"}) fs::create_directories(root_ / d);
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path trace() const { return root_ / "trace.log"; }
  // The session bus the program is started on (default: the test's own).
  void set_bus(std::string address) { bus_ = std::move(address); }

  std::vector<std::string> env(const fs::path& script, const fs::path& out) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      if (kv.rfind("XDG_", 0) == 0 || kv.rfind("HOME=", 0) == 0 || kv.rfind("NEMLA_", 0) == 0) continue;
      if (!bus_.empty() && kv.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
      env.push_back(kv);
    }
    if (!bus_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("NEMLA_TRACE=" + trace().string());
    if (!script.empty()) env.push_back("NEMLA_TEST_SCRIPT=" + script.string());
    env.push_back("NO_AT_BRIDGE=1");
    for (const auto& [name, value] : overrides_) {
      std::erase_if(env, [&](const std::string& kv) { return kv.rfind(name + "=", 0) == 0; });
      env.push_back(name + "=" + value);
    }
    (void)out;
    return env;
  }

  // Gives the program's runs `name`=`value` in place of the inherited value.
  void set_env(const std::string& name, const std::string& value) { overrides_.emplace_back(name, value); }

  // The program's own folders inside the sandbox.
  fs::path data_dir() const { return root_ / "data" / "chat.nemla.operator"; }
  fs::path instance_socket() const { return root_ / "runtime" / "chat.nemla.operator" / "instance.sock"; }

 private:
  fs::path root_;
  std::vector<std::pair<std::string, std::string>> overrides_;
  std::string bus_;
};

// One run of the executable.
class Process {
 public:
  // `exe`: another copy of the executable to run; `extra_env`: "NAME=value" entries added
  // to the sandbox's environment.
  Process(const Sandbox& box, const fs::path& script, std::vector<std::string> args = {},
          const std::string& exe = NEMLA_EXE, const std::vector<std::string>& extra_env = {}) {
    static int counter = 0;
    out_ = box.root() / ("stdout-" + std::to_string(++counter) + ".log");
    std::vector<std::string> argv_s = {exe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    auto env_s = box.env(script, out_);
    env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Process() { kill_and_wait(); }

  bool started() const { return pid_ > 0; }
  std::string output() const { return read_file(out_); }

  // Waits for a line "NEMLA-TEST <json>" whose json has "step" == step.
  std::optional<nlohmann::json> wait_report(const std::string& step, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::istringstream lines(output());
      std::string line;
      while (std::getline(lines, line)) {
        const auto at = line.find("NEMLA-TEST ");
        if (at == std::string::npos) continue;
        auto j = nlohmann::json::parse(line.substr(at + 11), nullptr, false);
        if (j.is_object() && j.value("step", "") == step) return j;
      }
      if (exited() || std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Waits for the process to end by itself; its exit code, or nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (exited()) return code_;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }

  bool exited() {
    if (done_) return true;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      done_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return done_;
  }

  // Stops and resumes the process, as a debugger or an overloaded machine would.
  bool stop() { return pid_ > 0 && !exited() && ::kill(pid_, SIGSTOP) == 0; }
  bool resume() { return pid_ > 0 && ::kill(pid_, SIGCONT) == 0; }

  // Ends the process at once, as a crash would.
  void kill_hard() {
    if (pid_ <= 0 || exited()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    done_ = true;
  }

  void kill_and_wait() {
    if (pid_ <= 0 || exited()) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      done_ = true;
    }
  }

 private:
  pid_t pid_ = -1;
  fs::path out_;
  bool done_ = false;
  int code_ = -1;
};

// Waits until the trace file holds a line containing `needle`.
inline bool wait_trace(const Sandbox& box, const std::string& needle, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (read_file(box.trace()).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline std::vector<std::string> trace_lines(const Sandbox& box) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(box.trace()));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

inline fs::path write_script(const Sandbox& box, const std::string& name, const std::string& body) {
  const fs::path p = box.root() / name;
  std::ofstream(p) << body;
  return p;
}

}  // namespace itest
