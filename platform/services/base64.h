// Standard Base64 (with padding), as used by signatures, keys and sealed secrets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::base64 {

std::string encode(const std::vector<std::uint8_t>& bytes);

// Strict: the whole text must decode and nothing may follow; nullopt otherwise
// (also when the crypto library cannot start).
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace platform::base64
