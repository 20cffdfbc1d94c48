// The single-instance service. The first start listens; a later start hands its
// arguments to the first one and ends this process with exit code 0 (through
// std::exit, before any window exists). Connecting, removing a stale socket and
// binding all happen under an flock on a lock file beside the socket, so two
// starts racing against a stale socket cannot both become the listener. A later
// start whose connection was taken but not answered (the running instance is
// stopped or busy) also ends with 0: its message waits in the socket.
#include "single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::single_instance {
namespace {

// Holds the flock on the lock file for the life of the object.
class FileLock {
 public:
  static Result<std::unique_ptr<FileLock>> acquire(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return make_error("cannot open the instance lock " + path + ": " + std::strerror(errno));
    int r;
    do {
      r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      ::close(fd);
      return make_error("cannot lock " + path + ": " + std::strerror(errno));
    }
    return std::unique_ptr<FileLock>(new FileLock(fd));
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

std::string current_dir() {
  std::string buf(4096, '\0');
  if (!::getcwd(buf.data(), buf.size())) return {};
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Binds and listens at `path`, replacing a stale socket file. Returns the fd.
Result<int> bind_listener(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return make_error("cannot remove the stale instance socket " + path + ": " + std::strerror(errno));
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(std::string("cannot create a socket: ") + std::strerror(errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, static_cast<int>(kMaxConnections)) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return make_error("cannot listen on " + path + ": " + why);
  }
  return fd;
}

class SingleInstanceService : public Service {
 public:
  SingleInstanceService(SecondInstanceCallback cb, Options options)
      : callback_(std::move(cb)), options_(std::move(options)) {}

  ~SingleInstanceService() override { stop_listening(); }

  std::string name() const override { return "single-instance"; }

  Status start(App& app) override {
    auto dir = instance_dir(app.config().identity.identifier);
    if (!dir) return dir.error();
    lock_path_ = *dir + "/instance.lock";
    socket_path_ = *dir + "/instance.sock";
    if (socket_path_.size() >= sizeof(sockaddr_un::sun_path))
      return make_error("the instance socket path is too long");

    auto lock = FileLock::acquire(lock_path_);
    if (!lock) return lock.error();
    std::size_t dropped = 0;
    Handover handover = cut_to_fit(Handover{app.args(), current_dir()}, &dropped);
    auto handed = hand_over(socket_path_, handover, options_.connect_timeout, options_.ack_timeout);
    if (!handed) return handed.error();
    if (*handed != HandOver::NoListener) {
      if (dropped > 0)
        std::fprintf(stderr, "single-instance: %zu arguments did not fit into the hand-over and were left out\n",
                     dropped);
      if (*handed == HandOver::Unanswered)
        std::fprintf(stderr, "single-instance: the running instance took the connection but has not answered; "
                             "it gets the arguments when it goes on\n");
      lock->reset();
      options_.exit(0);  // does not return outside tests
      return {};
    }
    return listen(app);
  }

 private:
  Status listen(App& app) {
    auto fd = bind_listener(socket_path_);
    if (!fd) return fd.error();
    struct stat st {};
    if (::stat(socket_path_.c_str(), &st) == 0) socket_id_ = {st.st_dev, st.st_ino};
    App* a = &app;
    auto cb = callback_;
    listener_ = make_listener(*fd, socket_path_, options_.read_timeout, [a, cb](Handover h) {
      // Posted so the host's callback runs as ordinary event-loop work, not
      // inside our socket handling.
      a->post([a, cb, h = std::move(h)] {
        if (cb) cb(*a, h.args, h.cwd);
      });
    });
    return {};
  }

  // Closes the listener and removes the socket file, unless a newer instance
  // has already put its own socket at the same path.
  void stop_listening() {
    if (!listener_) return;
    auto lock = FileLock::acquire(lock_path_);
    listener_.reset();
    struct stat st {};
    if (::stat(socket_path_.c_str(), &st) == 0 && st.st_dev == socket_id_.first &&
        st.st_ino == socket_id_.second) {
      ::unlink(socket_path_.c_str());
    }
  }

  SecondInstanceCallback callback_;
  Options options_;
  std::string lock_path_, socket_path_;
  std::pair<dev_t, ino_t> socket_id_{};
  std::unique_ptr<Listener> listener_;
};

}  // namespace

std::unique_ptr<Service> make_service(SecondInstanceCallback callback, Options options) {
  return std::make_unique<SingleInstanceService>(std::move(callback), std::move(options));
}

}  // namespace platform::single_instance

namespace platform {

std::unique_ptr<Service> make_single_instance_service(SecondInstanceCallback callback) {
  return single_instance::make_service(std::move(callback), single_instance::Options{});
}

}  // namespace platform
