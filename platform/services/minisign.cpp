/*
 * Turns key and signature texts into fixed-size records and checks Ed25519 signatures with them. A
 * caller parses both texts first, then may call verify_comment before it has the file, and verify
 * or verify_fd once it has the bytes. These three make sure libsodium has started, compare the key
 * ids, and finish with check_global, which covers the trusted comment. A failure at any step comes
 * back as an error with its reason.
 */
#include "minisign.h"

#include <sodium.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base64.h"

namespace platform::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Two algorithm letters, an 8-byte key id, then the 32-byte Ed25519 key: 42 bytes, or 56 Base64
// characters.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSigBytes = 2 + 8 + 64;

bool sodium_ready() { return sodium_init() >= 0; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == '\n' || s.front() == '\r' || s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  return s;
}

// Splits on line feeds; a carriage return before a line feed is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Blank lines at the end are
  // dropped, but blank lines elsewhere count, so callers can insist on an exact number.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  return lines;
}

Result<PublicKey> key_from_line(std::string_view line) {
  auto bytes = base64::decode(trim(line));
  if (!bytes) return make_error("public key: the key line is not valid Base64");
  if (bytes->size() != kKeyBytes) return make_error("public key: the key line has the wrong length");
  // Keys carry "Ed" whichever form the signatures take; only signatures also use "ED".
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return make_error("public key: unsupported signature algorithm");
  PublicKey key;
  // The length check above keeps these fixed offsets in range: the id is bytes 2 to 9, the key
  // bytes 10 to 41.
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<PublicKey> key_from_file_text(std::string_view text) {
  auto lines = split_lines(trim(text));
  if (lines.size() != 2) return make_error("public key: expected a comment line and a key line");
  if (!lines[0].starts_with(kUntrusted))
    return make_error("public key: the first line is not a comment line");
  return key_from_line(lines[1]);
}

std::array<std::uint8_t, 64> blake2b_512(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
  return hash;
}

Status check_key_id(const PublicKey& key, const Signature& sig) {
  // Compared first so that a signature by another key is reported as such, with both ids, and not
  // as a damaged file.
  if (key.key_id != sig.key_id)
    return make_error("signature was made with key " + key_id_hex(sig.key_id) +
                      ", not with the trusted key " + key_id_hex(key.key_id));
  return {};
}

// The global signature binds the trusted comment to the file signature.
Status check_global(const PublicKey& key, const Signature& sig) {
  // The signed message is the 64 raw signature bytes followed directly by the comment: an
  // 11-character comment makes 75 bytes.
  std::vector<std::uint8_t> msg(sig.signature.begin(), sig.signature.end());
  msg.insert(msg.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), msg.data(), msg.size(), key.key.data()) != 0)
    return make_error("the signature's trusted comment is not authentic");
  return {};
}

// Expects msg in the form the algorithm signs, file bytes or their hash, and the key ids already
// matched. Success needs both signatures.
Status check_message(const PublicKey& key, const Signature& sig, const std::uint8_t* msg, std::size_t len) {
  if (crypto_sign_verify_detached(sig.signature.data(), msg, len, key.key.data()) != 0)
    return make_error("the signature does not match the file");
  return check_global(key, sig);
}

}  // namespace

std::string key_id_hex(const KeyId& id) {
  // minisign shows the id as a little-endian 64-bit number.
  std::string out;
  char buf[3];
  // Highest byte first: the bytes 01 02 03 04 05 06 07 08 print as 0807060504030201.
  for (int i = 7; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%02X", id[static_cast<std::size_t>(i)]);
    out += buf;
  }
  return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return make_error("public key: the crypto library failed to start");
  text = trim(text);
  if (text.empty()) return make_error("public key: empty");
  // A bare Base64 key has no line feed, so one here means the two-line file; a lone comment line
  // also goes there and fails the line count.
  if (text.find('\n') != std::string_view::npos || text.starts_with(kUntrusted))
    return key_from_file_text(text);
  auto bytes = base64::decode(text);
  if (!bytes) return make_error("public key: not valid Base64");
  // A length of 42 bytes marks a bare key line, which key_from_line decodes again to check its
  // letters. Anything else must decode to the text of a key file.
  if (bytes->size() == kKeyBytes) return key_from_line(text);
  std::string_view decoded(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (decoded.starts_with(kUntrusted)) return key_from_file_text(decoded);
  return make_error("public key: neither a key file nor a key line");
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4)
    return make_error("signature: expected 4 lines, found " + std::to_string(lines.size()));
  if (!lines[0].starts_with(kUntrusted)) return make_error("signature: the first line is not a comment line");
  auto sig_bytes = base64::decode(trim(lines[1]));
  if (!sig_bytes) return make_error("signature: the signature line is not valid Base64");
  if (sig_bytes->size() != kSigBytes) return make_error("signature: the signature line has the wrong length");
  Signature sig;
  const auto& b = *sig_bytes;
  if (b[0] == 'E' && b[1] == 'd')
    sig.algorithm = SignatureAlgorithm::Legacy;
  else if (b[0] == 'E' && b[1] == 'D')
    sig.algorithm = SignatureAlgorithm::Prehashed;
  else
    return make_error("signature: unsupported signature algorithm");
  std::copy(b.begin() + 2, b.begin() + 10, sig.key_id.begin());
  std::copy(b.begin() + 10, b.end(), sig.signature.begin());
  if (!lines[2].starts_with(kTrusted))
    return make_error("signature: the third line is not a trusted comment");
  // Kept exactly, trailing spaces included, because the global signature covers these bytes;
  // trimming could make a genuine comment fail.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64::decode(trim(lines[3]));
  if (!global || global->size() != sig.global_signature.size())
    return make_error("signature: the global signature line is not valid");
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Status verify_comment(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return make_error("the crypto library failed to start");
  if (auto s = check_key_id(key, sig); !s) return s;
  // Says nothing about the package: the file signature is used here only as signed data and is not
  // checked against any content.
  return check_global(key, sig);
}

Status verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return make_error("the crypto library failed to start");
  if (auto s = check_key_id(key, sig); !s) return s;
  if (sig.algorithm == SignatureAlgorithm::Prehashed) {
    auto hash = blake2b_512(data);
    return check_message(key, sig, hash.data(), hash.size());
  }
  return check_message(key, sig, data.data(), data.size());
}

Status verify_fd(const PublicKey& key, const Signature& sig, int fd, std::uint64_t max_bytes) {
  if (!sodium_ready()) return make_error("the crypto library failed to start");
  if (auto s = check_key_id(key, sig); !s) return s;
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 64);
  std::vector<std::uint8_t> whole;  // kept only for the legacy form
  std::vector<std::uint8_t> buf(1 << 16);
  std::uint64_t total = 0;
  for (;;) {
    // Reading at an explicit offset starts at byte 0 wherever the descriptor's own position is,
    // and leaves that position alone.
    ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error(std::string("cannot read the file: ") + std::strerror(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Checked before the chunk is kept, so the legacy buffer never grows past max_bytes; a file of
    // exactly that size passes.
    if (total > max_bytes)
      return make_error("the file is larger than " + std::to_string(max_bytes) + " bytes");
    if (sig.algorithm == SignatureAlgorithm::Prehashed)
      crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
    else
      whole.insert(whole.end(), buf.begin(), buf.begin() + n);
  }
  // The detached check takes its message in one piece, so the legacy form had to be gathered in
  // memory, while the hash was fed chunk by chunk.
  if (sig.algorithm == SignatureAlgorithm::Legacy) return check_message(key, sig, whole.data(), whole.size());
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash_final(&state, hash.data(), hash.size());
  return check_message(key, sig, hash.data(), hash.size());
}

}  // namespace platform::minisign
