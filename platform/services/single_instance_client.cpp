// A later start's side of the hand-over: connect, send one message, wait for the
// acknowledgement.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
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

Status send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return make_error(std::string("cannot send to the running instance: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

bool wait_for_ack(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  char ack = 0;
  return ::recv(fd, &ack, 1, 0) == 1;
}

}  // namespace

Result<bool> hand_over(const std::string& socket_path, const Handover& h,
                       std::chrono::milliseconds ack_timeout) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return make_error("the instance socket path is too long");
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);

  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return make_error(std::string("cannot create a socket: ") + std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Nothing listens: no socket file, or a stale one left by an instance that died.
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    return make_error("cannot reach the running instance: " + std::string(std::strerror(errno)));
  }
  if (!peer_is_same_user(fd.get())) return make_error("the instance socket is held by another user");

  auto message = encode(h);
  if (!message) return message.error();
  timeval tv{static_cast<time_t>(ack_timeout.count() / 1000),
             static_cast<suseconds_t>((ack_timeout.count() % 1000) * 1000)};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (auto st = send_all(fd.get(), *message); !st) return st.error();
  if (!wait_for_ack(fd.get(), ack_timeout))
    return make_error("the running instance did not acknowledge the hand-over");
  return true;
}

}  // namespace platform::single_instance
