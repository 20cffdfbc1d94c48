/*
 * Ends or restarts the application on request from the page. Both operations reply first and act
 * afterwards, because the page gets no answer once the process is gone. A restart resolves the
 * executable at service start, checks it on request, and then runs restart_process() from the
 * event loop, which saves, marks descriptors and replaces the process image.
 */
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/services.h"
#include "process.h"
#include "store.h"

namespace platform {
namespace {

int default_exec(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  return ::execv(path.c_str(), raw.data());
}

// The executable's path now: after an update has replaced the file, the link
// of /proc/self/exe names the old, deleted file, so it is read at start.
std::string resolve_self() {
  // readlink writes no terminating NUL, so the length it returns sets the end of the string. On
  // failure the path is empty, which process.restart refuses.
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

// Nothing this process opened may leak into the new one (an inherited lock or
// socket would make it think an instance is already running).
void close_on_exec_all() {
#ifdef SYS_close_range
  // Starts at 3 so that standard input, output and error pass on. Descriptors are marked, not
  // closed, so this process can go on using them if the exec fails.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  // Without a known limit, the first 1024 descriptors are covered; numbers that are not open fail
  // F_GETFD and are skipped.
  for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

class ProcessService final : public Service {
 public:
  explicit ProcessService(ProcessOptions o) : options_(std::move(o)) {
    if (!options_.exec) options_.exec = default_exec;
  }

  std::string name() const override { return "process"; }

  Status start(App&) override {
    if (options_.executable.empty()) options_.executable = resolve_self();
    return {};
  }

  void register_operations(std::function<void(std::string, OperationHandler)> add) override {
    add("process.exit", [](App& app, const CommandRequest& req, const Responder& respond) {
      int code = 0;
      if (req.args.is_object() && req.args.contains("code")) {
        const auto& c = req.args["code"];
        // Unsigned values are compared as unsigned: 18446744073709551615 read as long long would
        // be -1 and pass. Values such as 2.5 or "3" are refused; a missing code means 0.
        const bool in_range =
            c.is_number_integer() && (c.is_number_unsigned() ? c.get<unsigned long long>() <= INT_MAX
                                                             : c.get<long long>() >= INT_MIN && c.get<long long>() <= INT_MAX);
        if (!in_range)
          return respond(make_error("\"code\" must be an integer"));
        code = c.get<int>();
      }
      respond(Json(nullptr));
      app.exit(code);
    });
    add("process.restart", [this](App& app, const CommandRequest&, const Responder& respond) {
      // Checked before the reply, while the caller can still be told of an error.
      if (options_.executable.empty() || ::access(options_.executable.c_str(), X_OK) != 0)
        return respond(
            make_error("cannot restart: the program file \"" + options_.executable + "\" is not there"));
      respond(Json(nullptr));
      // Two turns of the event loop, so the reply is on its way first.
      app.post([this, &app] { app.post([this, &app] { restart(app); }); });
    });
  }

 private:
  void restart(App& app) { (void)restart_process(app, options_.executable, options_.exec); }

  ProcessOptions options_;
};

}  // namespace

Status restart_process(App& app, const std::string& executable, const ExecFn& exec) {
  if (auto* store = dynamic_cast<StoreService*>(app.service("store"))) store->flush();
  std::vector<std::string> argv = app.args();
  if (argv.empty()) argv.push_back(executable);
  // Exec discards unwritten stdio buffers, so they go out first.
  std::fflush(nullptr);
  close_on_exec_all();
  // A real exec does not return on success; 0 comes only from a replacement ExecFn.
  if ((exec ? exec : ExecFn(default_exec))(executable, argv) == 0) return {};
  // Copied before fprintf, which may change errno.
  const std::string why = std::strerror(errno);
  std::fprintf(stderr, "process: restart of %s failed: %s\n", executable.c_str(), why.c_str());
  return make_error(why);
}

std::unique_ptr<Service> make_process_service(ProcessOptions options) {
  return std::make_unique<ProcessService>(std::move(options));
}

std::unique_ptr<Service> make_process_service() { return make_process_service(ProcessOptions{}); }

}  // namespace platform
