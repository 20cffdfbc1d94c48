// The release key built into the program decodes to a minisign public key file.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <string>

#include "app_config.h"

namespace {

std::string base64_decode(const std::string& b64) {
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(len);
  return out;
}

TEST(UpdateKey, DecodesToTheTwoLineMinisignForm) {
  const std::string b64 = nemla::update_public_key();
  ASSERT_EQ(b64.size(), 152u);
  const std::string file = base64_decode(b64);
  ASSERT_EQ(file.size(), 114u);

  std::smatch m;
  const std::regex form("untrusted comment: minisign public key: ([0-9A-F]{16})\n([A-Za-z0-9+/]{56})\n");
  ASSERT_TRUE(std::regex_match(file, m, form)) << file;
  const std::string key_id_text = m[1];
  const std::string key = base64_decode(m[2]);
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");

  // The comment names the key id stored in bytes 2..9 (little-endian).
  char hex[17] = {};
  for (int i = 0; i < 8; ++i)
    std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(key[2 + 7 - i]));
  EXPECT_EQ(key_id_text, hex);
}

}  // namespace
