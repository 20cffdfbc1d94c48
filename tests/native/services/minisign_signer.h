// A minisign signer for tests: a key pair made at test time with libsodium, the
// public key in its file and configuration forms, and signature files of both
// algorithms, each part changeable to build a broken one.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsig {

inline std::string b64(const std::uint8_t* p, std::size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}
inline std::string b64(std::string_view s) {
  return b64(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
inline std::string b64(const std::vector<std::uint8_t>& v) { return b64(v.data(), v.size()); }

inline std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

struct SignatureParts {
  std::string algorithm = "ED";  // "ED" prehashed, "Ed" legacy
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global{};

  std::string text() const {
    std::vector<std::uint8_t> line(algorithm.begin(), algorithm.end());
    line.insert(line.end(), key_id.begin(), key_id.end());
    line.insert(line.end(), signature.begin(), signature.end());
    return "untrusted comment: signature from a test key\n" + b64(line) +
           "\ntrusted comment: " + trusted_comment + "\n" + b64(global.data(), global.size()) + "\n";
  }
};

class Signer {
 public:
  Signer() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  // A given key: its Ed25519 seed and its key id (bytes as stored in the key line).
  Signer(const std::array<std::uint8_t, crypto_sign_SEEDBYTES>& seed, const std::array<std::uint8_t, 8>& key_id)
      : key_id_(key_id) {
    if (sodium_init() < 0) std::abort();
    crypto_sign_seed_keypair(pk_.data(), sk_.data(), seed.data());
  }

  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

  // The key line: Base64 of "Ed" ‖ key id ‖ public key.
  std::string key_line() const {
    std::vector<std::uint8_t> v{'E', 'd'};
    v.insert(v.end(), key_id_.begin(), key_id_.end());
    v.insert(v.end(), pk_.begin(), pk_.end());
    return b64(v);
  }
  std::string public_key_file() const {
    return "untrusted comment: minisign public key " + hex_id() + "\n" + key_line() + "\n";
  }
  // As the configuration carries it: Base64 of the two-line file.
  std::string public_key_config() const { return b64(public_key_file()); }

  SignatureParts parts(const std::vector<std::uint8_t>& file, bool prehashed = true,
                       std::string trusted = "timestamp:1700000000\tfile:package") const {
    SignatureParts p;
    p.algorithm = prehashed ? "ED" : "Ed";
    p.key_id = key_id_;
    p.trusted_comment = std::move(trusted);
    if (prehashed) {
      std::array<std::uint8_t, 64> h{};
      crypto_generichash(h.data(), h.size(), file.data(), file.size(), nullptr, 0);
      crypto_sign_detached(p.signature.data(), nullptr, h.data(), h.size(), sk_.data());
    } else {
      crypto_sign_detached(p.signature.data(), nullptr, file.data(), file.size(), sk_.data());
    }
    p.global = global_for(p);
    return p;
  }
  std::string sign(const std::vector<std::uint8_t>& file, bool prehashed = true) const {
    return parts(file, prehashed).text();
  }

  // The global signature for the parts' signature and trusted comment.
  std::array<std::uint8_t, 64> global_for(const SignatureParts& p) const {
    std::vector<std::uint8_t> m(p.signature.begin(), p.signature.end());
    m.insert(m.end(), p.trusted_comment.begin(), p.trusted_comment.end());
    std::array<std::uint8_t, 64> g{};
    crypto_sign_detached(g.data(), nullptr, m.data(), m.size(), sk_.data());
    return g;
  }

 private:
  std::string hex_id() const {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 7; i >= 0; --i) {
      s += digits[key_id_[static_cast<std::size_t>(i)] >> 4];
      s += digits[key_id_[static_cast<std::size_t>(i)] & 15];
    }
    return s;
  }
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace testsig
