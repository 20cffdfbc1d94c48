// The release manifest that the update endpoint serves (format in UPDATES.md).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "updater_version.h"

namespace platform::updater {

struct Package {
  std::string url;
  std::string signature;  // the text of the package's ".minisig" file
};

struct Manifest {
  std::string version;
  SemVer semver;
  std::string notes;                    // "" when absent
  std::optional<std::string> pub_date;  // RFC 3339 text as published
  std::map<std::string, Package> platforms;
};

// Parses and checks the manifest; every problem is an error naming it.
Result<Manifest> parse_manifest(std::string_view text);

// The manifest's key of the platform this program was built for ("linux-x86_64").
std::string current_platform_key();

}  // namespace platform::updater
