/*
 * Runs functions posted from any thread, in order, on GLib's default main context. The first post
 * schedules one idle source, and later posts join its batch until run_pending swaps the queue out.
 * The mutex is not held while a function runs, so posted work may itself post or close.
 */
#include "post_queue.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace platform::gtk {

std::shared_ptr<PostQueue> PostQueue::create() { return std::shared_ptr<PostQueue>(new PostQueue()); }

void PostQueue::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || !fn) return;
  pending_.push_back(std::move(fn));
  if (scheduled_) return;
  scheduled_ = true;
  // The idle source keeps the queue alive until it has run.
  auto* self = new std::shared_ptr<PostQueue>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<PostQueue>*>(data))->run_pending();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<PostQueue>*>(data); });
}

void PostQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scheduled_ = false;
    if (closed_) return;
    batch.swap(pending_);
  }
  for (auto& fn : batch) {
    {
      // Checked before each function, since an earlier one in the batch may have closed the queue.
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return;
    }
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "nemla platform: posted work failed: %s\n", e.what());
    }
  }
}

void PostQueue::close() {
  // Declared before the lock, so the dropped functions are destroyed after the mutex is released.
  std::deque<std::function<void()>> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  dropped.swap(pending_);
}

}  // namespace platform::gtk
