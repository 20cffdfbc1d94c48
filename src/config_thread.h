// The thread that builds the application configuration: its own, with a large stack.
#pragma once

#include <cstddef>
#include <functional>

namespace nemla {

inline constexpr std::size_t kConfigThreadStackBytes = 8u * 1024u * 1024u;  // 8 MiB
inline constexpr const char* kConfigThreadName = "app-config";

// Runs `job` on a new thread with a stack of `stack_bytes` bytes, named `name`,
// and waits for it. False when the thread cannot be created (job not run).
// `job` must not throw.
bool run_on_thread_with_stack(std::function<void()> job, std::size_t stack_bytes, const char* name);

// The configuration thread: run_on_thread_with_stack with 8 MiB, "app-config".
bool spawn_config_thread(std::function<void()> job);

}  // namespace nemla
