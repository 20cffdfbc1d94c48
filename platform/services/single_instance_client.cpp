// A later start's side of the hand-over: connect, send one message, wait for the
// acknowledgement.
#include <poll.h>
#include <sys/types.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "single_instance.h"

namespace platform::single_instance {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` on `fd` until the deadline; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms_left(deadline));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

enum class Connect { Connected, NoListener, TimedOut, Failed };

// A full backlog (the instance is stopped or flooded) makes a non-blocking
// connect to a Unix socket fail with EAGAIN at once: try again until the deadline.
Connect connect_until(int fd, const sockaddr_un& addr, Clock::time_point deadline) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return Connect::Connected;
    if (errno == EINTR) continue;
    // Nothing listens: no socket file, or a stale one left by an instance that died.
    if (errno == ENOENT || errno == ECONNREFUSED) return Connect::NoListener;
    if (errno == EINPROGRESS) {
      if (!wait_for(fd, POLLOUT, deadline)) return Connect::TimedOut;
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err == 0) return Connect::Connected;
      errno = err;
      return err == ECONNREFUSED ? Connect::NoListener : Connect::Failed;
    }
    if (errno != EAGAIN) return Connect::Failed;
    if (ms_left(deadline) == 0) return Connect::TimedOut;
    ::usleep(10 * 1000);
  }
}

// Sends all of `data`; false when the deadline passes first.
bool send_until(int fd, const std::string& data, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

bool ack_until(int fd, Clock::time_point deadline) {
  if (!wait_for(fd, POLLIN, deadline)) return false;
  char ack = 0;
  return ::recv(fd, &ack, 1, 0) == 1;
}

}  // namespace

Result<HandOver> hand_over(const std::string& socket_path, const Handover& h,
                           std::chrono::milliseconds connect_timeout, std::chrono::milliseconds ack_timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return make_error("the instance socket path is too long");
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  auto message = encode(h);
  if (!message) return message.error();

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return make_error(std::string("cannot create a socket: ") + std::strerror(errno));
  switch (connect_until(fd.get(), addr, Clock::now() + connect_timeout)) {
    case Connect::Connected:
      break;
    case Connect::NoListener:
      return HandOver::NoListener;
    case Connect::TimedOut:
      return make_error("the running instance accepts no connection (it is stopped or overloaded)");
    case Connect::Failed:
      return make_error("cannot reach the running instance: " + std::string(std::strerror(errno)));
  }
  if (!peer_is_same_user(fd.get())) return make_error("the instance socket is held by another user");

  // From here on the running instance has the connection: what does not arrive
  // in time waits in the socket until it reads again.
  const auto deadline = Clock::now() + ack_timeout;
  if (!send_until(fd.get(), *message, deadline) || !ack_until(fd.get(), deadline)) return HandOver::Unanswered;
  return HandOver::Delivered;
}

}  // namespace platform::single_instance
