// Verification of minisign signatures (Ed25519 through libsodium): the public
// key that the configuration carries, the signature file that comes with a
// release package, and the check of a package's bytes against both.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm {
  Legacy,     // "Ed": the signature covers the file's bytes
  Prehashed,  // "ED": the signature covers the BLAKE2b-512 hash of the file
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key in any of its usual forms: the Base64 of the two-line key
// file (as the configuration carries it), the two-line file itself, or the bare
// Base64 key line.
Result<PublicKey> parse_public_key(std::string_view text);

// Parses the four lines of a ".minisig" file.
Result<Signature> parse_signature(std::string_view text);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_hex(const KeyId& id);

// Checks that the signature was made with `key` (its key id) and that its trusted
// comment is authentic (the global signature). Needs no file: a release whose
// signature fails here is refused before its package is fetched.
Status verify_comment(const PublicKey& key, const Signature& sig);

// Checks the key id, the signature of `data` and the global signature over the
// signature and its trusted comment. Any mismatch is an error.
Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);

// The same for the whole content of an open file (at most `max_bytes`), read from
// its start through the descriptor, so the bytes checked are those of that file.
Status verify_fd(const PublicKey& key, const Signature& sig, int fd, std::uint64_t max_bytes);

}  // namespace platform::minisign
