// Small helpers shared by the host's tests.
#pragma once

#include <optional>
#include <string>

#include "fake_platform.h"
#include "platform/app.h"

namespace host_test {

// Captures the one answer of a page command.
struct Reply {
  // Counted apart from result, so a test can tell one answer from several.
  int calls = 0;
  std::optional<platform::Result<platform::Json>> result;

  platform::Responder responder() {
    // Captures the address of this Reply, which must stay alive and in place until the answer
    // comes.
    return [this](platform::Result<platform::Json> r) {
      ++calls;
      // A second answer replaces the first; calls reveals it.
      result.emplace(std::move(r));
    };
  }
  bool ok() const { return result && result->ok(); }
  // Empty both for success and when no answer came.
  std::string error() const { return result && !result->ok() ? result->error().message : ""; }
};

inline platform::CommandRequest request(std::string name, platform::Json args, std::string label = "main",
                                        bool local_page = true) {
  return platform::CommandRequest{std::move(name), std::move(args),
                                  platform::Caller{std::move(label), local_page}};
}

}  // namespace host_test
