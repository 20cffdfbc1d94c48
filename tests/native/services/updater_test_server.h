// A tiny HTTP/1.1 server on a loopback port for the updater tests: fixed
// replies by path, one request per connection, with or without Content-Length.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

// When both are set, `trickle` wins, because `answer()` tests it first. `stall_after` has an
// effect only while it is smaller than the body size.
struct Reply {
  int status = 200;
  std::string body;
  bool content_length = true;  // false: the body ends when the connection closes
  std::size_t stall_after = 0;  // > 0: send this many body bytes, then wait for release()
  std::size_t trickle = 0;      // > 0: send this many body bytes a second, until the client goes
};

// One thread accepts and answers connections in turn, so a stalled or trickling reply holds up the
// requests behind it. `mu_` guards the routes, the request log, `released_` and `answered_`, which
// the test thread and the server thread share.
class Server {
 public:
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; `getsockname` reads it back for `url()`.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Server() {
    {
      // Setting the flag under `mu_` keeps a trickling reply from missing the wake-up between its
      // check of `stop_` and its sleep.
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    // Must come before the join: it wakes a reply that is stalled or between two trickle steps.
    release();
    thread_.join();
    ::close(fd_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void route(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(reply);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void reset_requests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
  }
  // Lets a stalled reply send the rest of its body.
  void release() {
    // `released_` is never set back, so after one call later stalled replies no longer pause.
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  // Waits until `n` replies have been sent in full (or given up on); false when they
  // have not within 30 s.
  bool wait_answered(std::size_t n) {
    // `answered_` counts from construction and `reset_requests()` leaves it alone: after two
    // replies, pass 3 to wait for the next one.
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return answered_ >= n; });
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms timeout lets the loop notice `stop_` when no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      answer(c);
      ::close(c);
      std::lock_guard<std::mutex> lock(mu_);
      ++answered_;
      cv_.notify_all();
    }
  }

  void answer(int c) {
    std::string req;
    char buf[4096];
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from index
    // 4.
    auto sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
    std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
    Reply reply{404, "not found", true};
    {
      // The reply is copied under the lock, so sending needs no lock and `route()` can replace the
      // entry meanwhile.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(path);
      if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error") +
                       "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    if (reply.content_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "\r\n";
    send_all(c, head);
    if (reply.trickle > 0) {
      // A 10-byte body with `trickle` 4 goes out as 4, 4 and 2 bytes, with a wait of up to a
      // second after each.
      for (std::size_t at = 0; at < reply.body.size() && !stop_; at += reply.trickle) {
        if (!send_all(c, reply.body.substr(at, reply.trickle))) return;
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_.load(); });
      }
      return;
    }
    if (reply.stall_after > 0 && reply.stall_after < reply.body.size()) {
      send_all(c, reply.body.substr(0, reply.stall_after));
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return released_; });
      // Unlocked before sending, so a slow client does not block the test's calls.
      lock.unlock();
      send_all(c, reply.body.substr(reply.stall_after));
      return;
    }
    send_all(c, reply.body);
  }

  static bool send_all(int c, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      // `send` may take only part of the data, hence the loop; `MSG_NOSIGNAL` turns a closed
      // connection into an error return instead of a SIGPIPE.
      ssize_t n = ::send(c, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  // Atomic because `serve()` and the trickle loop read it without holding `mu_`.
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::size_t answered_ = 0;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace testhttp
