// Seals the page's secrets with a per-user key (libsodium secretbox, a fresh
// random nonce each time). Sealed text: "nmsec1:" + Base64(nonce ‖ box).
#include <sodium.h>

#include <mutex>
#include <vector>

#include "base64.h"
#include "platform/services.h"
#include "secret_key.h"

namespace platform {
namespace {

constexpr std::string_view kPrefix = "nmsec1:";
// The first protect() or unprotect() may block for this long; later ones do not ask again.
constexpr auto kKeyringTimeout = std::chrono::milliseconds(3000);

class Protector final : public SecretProtector {
 public:
  Protector(std::string data_dir, std::string app_id)
      : data_dir_(std::move(data_dir)), app_id_(std::move(app_id)) {}
  ~Protector() override {
    if (keyring_) sodium_memzero(keyring_->data(), keyring_->size());
  }

  Result<std::string> protect(const std::string& clear) override {
    if (sodium_init() < 0) return make_error("the crypto library failed to start");
    // Held through the probe as well, so a second caller waits for the first one's answer instead
    // of asking too.
    std::lock_guard<std::mutex> lock(mu_);
    probe_keyring();
    secret::SecretKey key{};
    if (keyring_) {
      key = *keyring_;
    } else {
      auto file_key = secret::load_or_create_key_file(data_dir_);
      if (!file_key) return file_key.error();
      key = *file_key;
    }
    // Layout is nonce (24 bytes), then tag (16), then ciphertext as long as the clear text: 5
    // bytes of text give 45, and an empty text gives 40.
    std::vector<std::uint8_t> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    // Writes behind the nonce and reads the nonce from the front of the same buffer, so the nonce
    // must be filled in first.
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), sealed.data(),
                          key.data());
    sodium_memzero(key.data(), key.size());
    return std::string(kPrefix) + base64::encode(sealed);
  }

  Result<std::string> unprotect(const std::string& sealed) override {
    if (sodium_init() < 0) return make_error("the crypto library failed to start");
    if (!std::string_view(sealed).starts_with(kPrefix)) return make_error("not protected");
    auto bytes = base64::decode(std::string_view(sealed).substr(kPrefix.size()));
    // Also keeps the subtraction for the clear text's size from wrapping below zero. Exactly 40
    // bytes is valid and opens to an empty text.
    if (!bytes || bytes->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
      return make_error("the protected text is damaged");
    std::lock_guard<std::mutex> lock(mu_);
    probe_keyring();
    auto keys = candidate_keys();
    if (!keys) return keys.error();
    std::string clear(bytes->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    for (auto& key : *keys) {
      // The tag is verified with each key, so a wrong key fails instead of yielding garbage, and
      // the next one can be tried.
      bool opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                               bytes->data() + crypto_secretbox_NONCEBYTES,
                                               bytes->size() - crypto_secretbox_NONCEBYTES, bytes->data(),
                                               key.data()) == 0;
      sodium_memzero(key.data(), key.size());
      if (opened) return clear;
    }
    sodium_memzero(clear.data(), clear.size());
    return make_error("the protected text cannot be opened with this user's key");
  }

 private:
  // Asks the Secret Service once per process.
  void probe_keyring() {
    if (probed_) return;
    // Set before the answer is known, so "no service" is remembered too: this object then keeps
    // using the file key even if a service appears later.
    probed_ = true;
    keyring_ = secret::keyring_key(app_id_, kKeyringTimeout);
  }

  // The keyring's key first, then the file's (a text sealed while no Secret
  // Service answered still opens once one does).
  Result<std::vector<secret::SecretKey>> candidate_keys() {
    std::vector<secret::SecretKey> keys;
    if (keyring_) keys.push_back(*keyring_);
    // Only reads, unlike protect(): a newly made key could not open text sealed earlier.
    auto file_key = secret::read_key_file(data_dir_);
    if (file_key && *file_key) keys.push_back(**file_key);
    // A file error is reported only if the keyring gave no key either; otherwise the keyring's key
    // is tried alone.
    if (keys.empty()) return file_key ? make_error("no key to open the protected text") : file_key.error();
    return keys;
  }

  std::mutex mu_;
  const std::string data_dir_;
  const std::string app_id_;
  bool probed_ = false;
  std::optional<secret::SecretKey> keyring_;
};

}  // namespace

std::unique_ptr<SecretProtector> make_secret_protector(const std::string& data_dir,
                                                       const std::string& app_id) {
  return std::make_unique<Protector>(data_dir, app_id);
}

}  // namespace platform
