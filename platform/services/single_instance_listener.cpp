// The running instance's side: accepts later starts on the main loop and reads
// one bounded message from each, without ever blocking the loop. At most
// kMaxConnections are served at once; the others wait in the socket's backlog
// (accepting pauses) and each served one is dropped when its message is not
// whole within the time-out.
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <list>

#include "single_instance.h"

namespace platform::single_instance {
namespace {

constexpr char kAck = 0x06;

class ListenerImpl;

// One accepted peer: reads the 4-byte length, then the body, within a deadline.
struct Connection {
  ListenerImpl* owner = nullptr;
  int fd = -1;
  guint io_source = 0;
  guint timer_source = 0;
  std::string data;  // bytes read so far, prefix included
  std::size_t wanted = 4;
  bool have_length = false;
};

class ListenerImpl : public Listener {
 public:
  ListenerImpl(int fd, std::string path, std::chrono::milliseconds timeout,
               std::function<void(Handover)> on_message)
      : fd_(fd), path_(std::move(path)), timeout_(timeout), on_message_(std::move(on_message)) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, &ListenerImpl::on_accept, this);
  }

  ~ListenerImpl() override {
    closing_ = true;
    while (!conns_.empty()) drop(conns_.front().get());
    if (source_) g_source_remove(source_);
    ::close(fd_);
  }

  const std::string& socket_path() const override { return path_; }

 private:
  static gboolean on_accept(gint, GIOCondition, gpointer self) {
    auto* listener = static_cast<ListenerImpl*>(self);
    listener->accept_all();
    if (listener->conns_.size() < kMaxConnections) return G_SOURCE_CONTINUE;
    listener->source_ = 0;  // full: resumed by drop()
    return G_SOURCE_REMOVE;
  }

  void accept_all() {
    while (conns_.size() < kMaxConnections) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;  // EAGAIN: nothing more waiting
      }
      if (!peer_is_same_user(fd)) {  // only our own user may hand anything over
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->owner = this;
      c->fd = fd;
      c->io_source = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   &ListenerImpl::on_readable, c.get());
      c->timer_source =
          g_timeout_add(static_cast<guint>(timeout_.count()), &ListenerImpl::on_timeout, c.get());
      conns_.push_back(std::move(c));
    }
  }

  static gboolean on_readable(gint, GIOCondition, gpointer p) {
    auto* c = static_cast<Connection*>(p);
    c->owner->read_some(c);  // may drop the connection, which removes this source itself
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer p) {
    auto* c = static_cast<Connection*>(p);
    c->timer_source = 0;  // this source ends with the return below
    c->owner->drop(c);
    return G_SOURCE_REMOVE;
  }

  void read_some(Connection* c) {
    char buf[4096];
    for (;;) {
      std::size_t room = c->wanted - c->data.size();
      ssize_t n = ::recv(c->fd, buf, room < sizeof buf ? room : sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(c);  // closed or failed before the message was whole
      c->data.append(buf, static_cast<std::size_t>(n));
      if (c->data.size() < c->wanted) continue;
      if (!c->have_length) {
        std::uint32_t len = read_length(reinterpret_cast<const unsigned char*>(c->data.data()));
        if (len == 0 || len > kMaxMessageBytes) return drop(c);  // oversize: refuse, read nothing more
        c->have_length = true;
        c->wanted = 4 + len;
        continue;
      }
      return finish(c);
    }
  }

  void finish(Connection* c) {
    auto h = decode_body(std::string_view(c->data).substr(4));
    if (h) ::send(c->fd, &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    drop(c);
    if (h) on_message_(std::move(*h));
  }

  void drop(Connection* c) {
    if (c->io_source) g_source_remove(c->io_source);
    if (c->timer_source) g_source_remove(c->timer_source);
    ::close(c->fd);
    conns_.remove_if([c](const auto& p) { return p.get() == c; });
    if (source_ == 0 && !closing_ && conns_.size() < kMaxConnections)
      source_ = g_unix_fd_add(fd_, G_IO_IN, &ListenerImpl::on_accept, this);
  }

  int fd_;
  std::string path_;
  std::chrono::milliseconds timeout_;
  std::function<void(Handover)> on_message_;
  guint source_ = 0;  // 0 while accepting is paused
  bool closing_ = false;
  std::list<std::unique_ptr<Connection>> conns_;
};

}  // namespace

std::unique_ptr<Listener> make_listener(int listen_fd, std::string socket_path,
                                        std::chrono::milliseconds read_timeout,
                                        std::function<void(Handover)> on_message) {
  return std::make_unique<ListenerImpl>(listen_fd, std::move(socket_path), read_timeout,
                                        std::move(on_message));
}

}  // namespace platform::single_instance
