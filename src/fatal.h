// Fatal start-up errors: thrown by the start function, reported by the entry.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace nemla {

inline constexpr int kFatalExitCode = 101;

class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs the program's main routine: 0 when it returns; when it ends by a fatal
// error (or any other escaping exception) the message goes to standard error
// and the result is 101.
int run_main_routine(const std::function<void()>& main_routine);

}  // namespace nemla
