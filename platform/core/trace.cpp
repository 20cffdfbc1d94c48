// Opt-in trace: NEMLA_TRACE names a file that gets one line per platform action.
// The file is opened, appended to and closed for every line, under one lock, so
// lines from several threads never interleave and a reader sees each line as
// soon as it is written.
#include "platform/trace.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

std::mutex& trace_mutex() {
  static std::mutex m;
  return m;
}

const char* trace_path() {
  const char* path = std::getenv("NEMLA_TRACE");
  return (path != nullptr && *path != '\0') ? path : nullptr;
}

// One action, one line: line breaks inside the text become spaces.
std::string one_line(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  out += '\n';
  return out;
}

}  // namespace

bool trace_enabled() { return trace_path() != nullptr; }

void trace(const std::string& line) {
  const char* path = trace_path();
  if (path == nullptr) return;
  const std::string text = one_line(line);
  std::lock_guard<std::mutex> lock(trace_mutex());
  std::FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace platform
