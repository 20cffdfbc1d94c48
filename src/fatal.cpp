/*
 * Turns an exception escaping the main routine into a line on standard error and a fixed exit
 * code, so that it does not reach std::terminate.
 */
#include "fatal.h"

#include <cstdio>
#include <exception>

namespace nemla {

namespace {

void report(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
}

}  // namespace

int run_main_routine(const std::function<void()>& main_routine) {
  try {
    main_routine();
    return 0;
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    report("fatal error");
  }
  return kFatalExitCode;
}

}  // namespace nemla
