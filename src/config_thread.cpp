/*
 * Runs a job on a pthread with a chosen stack size and blocks until it ends. The job travels in a
 * heap-allocated ThreadJob whose ownership passes to the new thread once creation succeeds.
 */
#include "config_thread.h"

#include <pthread.h>

#include <memory>
#include <string>

namespace nemla {

namespace {

struct ThreadJob {
  std::function<void()> job;
  std::string name;
};

void* thread_main(void* arg) {
  std::unique_ptr<ThreadJob> job(static_cast<ThreadJob*>(arg));
  // Linux limits thread names to 15 characters plus the terminator and refuses longer ones.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  job->job();
  return nullptr;
}

}  // namespace

bool run_on_thread_with_stack(std::function<void()> job, std::size_t stack_bytes, const char* name) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  auto owned = std::make_unique<ThreadJob>(ThreadJob{std::move(job), name});
  pthread_t thread;
  const int created = pthread_create(&thread, &attr, thread_main, owned.get());
  pthread_attr_destroy(&attr);
  // The job is still owned here, so returning frees it.
  if (created != 0) return false;
  owned.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  return true;
}

bool spawn_config_thread(std::function<void()> job) {
  return run_on_thread_with_stack(std::move(job), kConfigThreadStackBytes, kConfigThreadName);
}

}  // namespace nemla
