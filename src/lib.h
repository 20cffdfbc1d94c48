// The host's entry points.
#pragma once

#include <string>
#include <vector>

namespace nemla {

// The executable's entry: runs app_main; 0 when it returns, 101 when it ends by
// a fatal error (its message on standard error).
int process_entry(int argc, char** argv);

// The program's main routine: calls run and nothing else.
void app_main();

// Assembles the application from the platform's services, builds the
// configuration and runs the application until it exits; the process then ends
// with the code the application asked for.
void run();

// The command line handed to process_entry, program path first.
const std::vector<std::string>& process_args();

}  // namespace nemla
