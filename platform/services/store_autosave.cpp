/*
 * Delays saves so that a burst of changes ends in one write. Scheduling puts a callback with a due
 * time into a map keyed by id, and one thread sleeps until the earliest is due. The mutex guards
 * the map and the flags, but callbacks run with it released, so they may take time or schedule
 * again. Flushing and destruction run what is left on the calling thread.
 */
#include "store_autosave.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::store {

using Clock = std::chrono::steady_clock;

struct AutoSaver::State {
  struct Pending {
    Clock::time_point due;
    std::function<void()> save;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::map<int, Pending> pending;
  int running = 0;  // saves being run by the thread
  bool stopping = false;
  std::thread thread;

  // Takes the saves that are due (all of them when `all`).
  std::vector<std::function<void()>> take(bool all) {
    // Needs `mu` held. The saves are handed back so that the caller can run them after unlocking.
    std::vector<std::function<void()>> out;
    auto now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
      if (all || it->second.due <= now) {
        out.push_back(std::move(it->second.save));
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

  void loop() {
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping) {
      auto due = take(false);
      if (!due.empty()) {
        // Raised before unlocking, so that flush() sees that saves already gone from `pending` are
        // still being run.
        ++running;
        lock.unlock();
        for (auto& save : due) save();
        lock.lock();
        --running;
        cv.notify_all();
        continue;
      }
      if (pending.empty()) {
        cv.wait(lock);
      } else {
        auto next = Clock::time_point::max();
        for (auto& [id, p] : pending) next = std::min(next, p.due);
        cv.wait_until(lock, next);
      }
    }
  }
};

AutoSaver::AutoSaver() : state_(std::make_shared<State>()) {}

AutoSaver::~AutoSaver() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
  std::vector<std::function<void()>> rest;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    rest = state_->take(true);
  }
  for (auto& save : rest) save();
}

void AutoSaver::schedule(int id, std::chrono::milliseconds delay, std::function<void()> save) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->stopping) return;
    state_->pending[id] = State::Pending{Clock::now() + delay, std::move(save)};
    // Started by the first schedule. The raw pointer stays valid because the destructor joins the
    // thread before state_ goes.
    if (!state_->thread.joinable()) state_->thread = std::thread([s = state_.get()] { s->loop(); });
  }
  state_->cv.notify_all();
}

void AutoSaver::cancel(int id) {
  std::lock_guard<std::mutex> lock(state_->mu);
  // A save the thread has already taken still runs.
  state_->pending.erase(id);
}

void AutoSaver::flush() {
  std::vector<std::function<void()>> now;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    now = state_->take(true);
    state_->cv.wait(lock, [&] { return state_->running == 0; });
  }
  for (auto& save : now) save();
}

}  // namespace platform::store
