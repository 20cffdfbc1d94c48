/*
 * Keeps the command line in one function-local vector, filled before app_main starts so that
 * process_args can return it during the run.
 */
#include "lib.h"

#include "fatal.h"

namespace nemla {

namespace {

std::vector<std::string>& stored_args() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

const std::vector<std::string>& process_args() { return stored_args(); }

void app_main() { run(); }

int process_entry(int argc, char** argv) {
  stored_args().assign(argv, argv + argc);
  return run_main_routine(app_main);
}

}  // namespace nemla
