// Semantic versions (MAJOR.MINOR.PATCH[-pre.release][+build]) and their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // empty: a release
};

// nullopt when `text` is not a semantic version (build metadata is accepted and ignored).
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a is older than, as old as, or newer than b.
// A pre-release is older than its release; pre-release identifiers compare
// numerically when both are numbers, numbers before words, else as ASCII text;
// more identifiers win when all before are equal.
int compare(const SemVer& a, const SemVer& b);

}  // namespace platform::updater
