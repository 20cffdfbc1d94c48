// Debounced saving of stores: each change moves the store's save to `delay`
// after that change; a thread of its own does the saving. Pending saves are run
// by flush() and when the object goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform::store {

class AutoSaver {
 public:
  AutoSaver();
  ~AutoSaver();  // runs every pending save, then stops
  AutoSaver(const AutoSaver&) = delete;
  AutoSaver& operator=(const AutoSaver&) = delete;

  // (Re)schedules the save of store `id`, replacing one pending for it.
  void schedule(int id, std::chrono::milliseconds delay, std::function<void()> save);
  // Drops the pending save of store `id` (it was just saved or reloaded).
  void cancel(int id);
  // Runs every pending save now and waits for one that is running.
  void flush();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::store
