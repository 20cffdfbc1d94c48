// Property test of the look-up: random and hostile request paths never crash it, and
// every answer is exactly the decompressed content of one table entry, never a broken
// one.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/asset_table_fixture.h"
#include "platform/assets.h"

namespace {

using nemla_test::bytes_of;
using Bytes = std::vector<std::uint8_t>;

// The table holds sound and broken entries, but the map holds the sound ones only. A served key
// that is absent from the map therefore means a broken or invented entry was returned.
struct Fixture {
  nemla_test::TestTable table;
  std::map<std::string, Bytes> good;  // key -> exact content
};

// Several keys are there to be reached indirectly: "/a" and "/b" need a fall-back, and the key
// made of the replacement character is what a request such as "/%FF" decodes to. The key "/%41"
// contains a real percent sign, so the request "/%41" misses it, as that decodes to "/A".
Fixture make_fixture() {
  Fixture f;
  const std::pair<const char*, const char*> files[] = {
      {"/index.html", "<!doctype html><p>index</p>"},
      {"/notification.html", "<!doctype html><p>pop-up</p>"},
      {"/i18n.js", "window.t = k => k;\r\n"},
      {"/lang/en.json", "{}"},
      {"/assets/index-abc.js", "console.log('main');"},
      {"/assets/icons/chat.svg", "<svg/>"},
      {"/a/index.html", "<p>a</p>"},
      {"/b.html", "<p>b</p>"},
      {"/%41", "percent"},
      {"/\xEF\xBF\xBD", "replacement"},
  };
  for (const auto& [path, content] : files) {
    f.table.add(path, content);
    f.good[path] = bytes_of(content);
  }
  // These two go into the table but not into the map. Neither has a sound sibling such as
  // "/c.html", so asking for them has to end at "/index.html".
  f.table.add_raw("/broken.js", bytes_of("garbage"));
  f.table.add_raw("/c", bytes_of("more garbage"));
  return f;
}

// Joins 0 to 12 parts without separators, so fragments can combine into new escapes: "%2" followed
// by "a" becomes "%2a". The lone NUL piece is built with a count because a "\0" literal would
// convert to an empty string.
std::string random_path(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {"/",
                                                  "//",
                                                  ".",
                                                  "..",
                                                  "%",
                                                  "%2",
                                                  "%2F",
                                                  "%2f",
                                                  "%2E",
                                                  "%2e%2e",
                                                  "%00",
                                                  "%zz",
                                                  "%FF",
                                                  "%C3",
                                                  "%C3%A9",
                                                  "%ED%A0%80",
                                                  "%F0%9F%98%80",
                                                  "%E2%82",
                                                  "?",
                                                  "#",
                                                  "index",
                                                  ".html",
                                                  "index.html",
                                                  "notification",
                                                  "a",
                                                  "b",
                                                  "c",
                                                  "assets",
                                                  "lang",
                                                  "en.json",
                                                  "i18n.js",
                                                  "icons",
                                                  "chat.svg",
                                                  "broken.js",
                                                  "%41",
                                                  "\xFF",
                                                  "\xC3",
                                                  std::string(1, '\0'),
                                                  " ",
                                                  "\\",
                                                  "~",
                                                  "*",
                                                  "\xEF\xBF\xBD"};
  // Both bounds are inclusive, hence the size minus one for the index. The byte is drawn as int
  // because the standard does not allow character types in this distribution.
  std::uniform_int_distribution<int> count(0, 12), pick(0, static_cast<int>(pieces.size()) - 1), byte(0, 255);
  std::uniform_int_distribution<int> mode(0, 9);
  std::string path;
  int n = count(rng);
  for (int i = 0; i < n; ++i) {
    // About one part in ten is a single random byte, which reaches values that the list of pieces
    // lacks.
    if (mode(rng) == 0)
      path.push_back(static_cast<char>(byte(rng)));
    else
      path += pieces[pick(rng)];
  }
  return path;
}

// An ASSERT leaves only this function and not the test that called it, so a caller that wants to
// stop must ask HasFatalFailure.
void check_answer(const Fixture& f, const platform::AssetTable& table, const std::string& request) {
  auto asset = platform::get_asset(table, request);
  // "/index.html" is present and sound, so every request is answered.
  ASSERT_TRUE(asset.has_value());
  auto it = f.good.find(asset->served_path);
  // Must come before the comparison below, which dereferences the iterator.
  ASSERT_NE(it, f.good.end()) << "served a key that is not a sound entry: " << asset->served_path;
  ASSERT_EQ(asset->bytes, it->second) << asset->served_path;
  ASSERT_FALSE(asset->content_type.empty());
}

TEST(GetAssetProperty, RandomPathsAlwaysGetAnExactTableEntry) {
  Fixture f = make_fixture();
  // The result points into the fixture's strings and bodies, so the fixture has to stay alive, and
  // entries added later would not be in it.
  auto table = f.table.table();
  // The fixed seed makes a reported case number repeatable with the same standard library. The
  // engine's sequence is standardised, but the distributions' algorithms are not.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000; ++i) {
    const std::string request = random_path(rng);
    SCOPED_TRACE(testing::Message() << "case " << i);
    check_answer(f, table, request);
    // Without this, one broken rule could be reported up to 20000 times.
    if (HasFatalFailure()) return;
  }
}

// Sizes run from 256 bytes to just over 1 MiB, to bring out recursion or quadratic work that short
// paths would hide. Each "%FF" decodes to a three-byte replacement character, so that request
// becomes 100000 of them.
TEST(GetAssetProperty, HugeAndHostilePaths) {
  Fixture f = make_fixture();
  auto table = f.table.table();
  std::string repeated_dots;
  for (int i = 0; i < 100000; ++i) repeated_dots += "../";
  std::string escapes;
  for (int i = 0; i < 100000; ++i) escapes += "%FF";
  std::string nul_run(200000, '\0');
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  const std::vector<std::string> requests = {
      std::string(1 << 20, '/'),
      std::string(1 << 20, '%'),
      std::string(1 << 20, 'a'),
      repeated_dots + "index.html",
      escapes,
      nul_run,
      all_bytes,
      "/" + std::string(1 << 20, 'x') + ".html",
      std::string(1 << 20, '?'),
      std::string(1 << 20, '.'),
  };
  for (const std::string& request : requests) {
    // Prints the length only, since the request itself may be a megabyte of unprintable bytes.
    SCOPED_TRACE(testing::Message() << "request of " << request.size() << " bytes");
    check_answer(f, table, request);
  }
}

// The served key is compared as well as the content, because "/index.html" answers any miss and a
// mere answer would prove nothing.
TEST(GetAssetProperty, EveryEntryIsReachableByItsKeyAndByItsEscapedKey) {
  Fixture f = make_fixture();
  auto table = f.table.table();
  for (const auto& [key, content] : f.good) {
    if (key.find('%') == std::string::npos) {  // a literal "%" must itself be escaped
      auto plain = platform::get_asset(table, key);
      ASSERT_TRUE(plain.has_value());
      EXPECT_EQ(plain->served_path, key);
    }
    std::string escaped;
    // Taken as unsigned because a negative char would widen to FFFFFFEF and be cut to "%FF" in the
    // four-byte buffer. The key "/%41" becomes "/%25%34%31", which gives the key back only if
    // decoding happens exactly once; a second pass would turn it into "/A".
    for (unsigned char c : key) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      escaped += (c == '/') ? std::string("/") : std::string(buf);
    }
    auto decoded = platform::get_asset(table, escaped);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->served_path, key) << escaped;
    EXPECT_EQ(decoded->bytes, content);
  }
}

}  // namespace
