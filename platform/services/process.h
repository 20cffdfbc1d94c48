// The process service ("process"): "process.exit" ends the application with a
// code; "process.restart" replaces this process by a new start of the same
// executable with the same arguments (no shell), once the reply has gone out
// and pending store saves are written.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app.h"

namespace platform {

// Replaces the process image; returns only on failure (-1, with errno set). A stand-in
// for tests answers 0 for a start that took this process's place.
using ExecFn = std::function<int(const std::string& path, const std::vector<std::string>& argv)>;

struct ProcessOptions {
  ExecFn exec;             // default: execv
  std::string executable;  // default: /proc/self/exe as resolved when the service starts
};

std::unique_ptr<Service> make_process_service(ProcessOptions options);

// Replaces this process by a new start of `executable` with the application's own
// arguments: pending store saves are written, nothing this process opened is passed
// on, no shell is involved. Returns only when the start failed: the error says why
// (and standard error too). The process goes on as before then.
Status restart_process(App& app, const std::string& executable, const ExecFn& exec);

}  // namespace platform
