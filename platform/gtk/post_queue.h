// Work handed to the event-loop thread from any thread. Work posted after the
// application has ended is dropped, never run against a dead application.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::gtk {

class PostQueue : public std::enable_shared_from_this<PostQueue> {
 public:
  static std::shared_ptr<PostQueue> create();
  // Safe from any thread.
  void post(std::function<void()> fn);
  // Drops queued work and refuses new work; called on the loop thread at the end.
  void close();

 private:
  PostQueue() = default;
  void run_pending();

  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace platform::gtk
