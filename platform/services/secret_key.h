// The per-user key that seals the page's secrets, and where it is kept: in the
// Secret Service when one answers, else in a private file of the data folder.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::secret {

using SecretKey = std::array<std::uint8_t, 32>;

inline constexpr const char* kKeyFileName = "secret.key";

// The key of "<data_dir>/secret.key"; nullopt when there is none. A file that is
// not a key is an error.
Result<std::optional<SecretKey>> read_key_file(const std::string& data_dir);

// The key of the file, created (random, mode 0600, folder 0700) when missing. A
// damaged key file is renamed to "secret.key.corrupt-<time>" and replaced.
Result<SecretKey> load_or_create_key_file(const std::string& data_dir);

// Whether a session bus is configured at all (so that asking for one cannot
// start a new bus as a side effect).
bool session_bus_configured();

// The key kept in the Secret Service under a schema named `app_id`, created there
// when missing; nullopt when no Secret Service answers within `timeout`.
std::optional<SecretKey> keyring_key(const std::string& app_id, std::chrono::milliseconds timeout);

}  // namespace platform::secret
