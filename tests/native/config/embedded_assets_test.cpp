// The generated asset tables against the folders they were generated from: the real
// front-end build (NEMLA_WEB_DIST) and a small front-end build of our own (fixtures/).
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app_config.h"
#include "platform/assets.h"

namespace nemla_test {
platform::AssetTable fixture_asset_table();
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of a build folder by its key ("/assets/app.js").
std::map<std::string, fs::path> files_of(const fs::path& dist) {
  std::map<std::string, fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) files["/" + fs::relative(e.path(), dist).generic_string()] = e.path();
  return files;
}

// The type a browser needs for each kind of file the front end ships.
std::string expected_type(const std::string& key) {
  static const std::map<std::string, std::string> kByExtension = {
      {"html", "text/html"},        {"js", "text/javascript"}, {"css", "text/css"},
      {"json", "application/json"}, {"png", "image/png"},      {"svg", "image/svg+xml"},
      {"woff2", "font/woff2"},      {"woff", "font/woff"},     {"ttf", "font/ttf"},
      {"ico", "image/x-icon"},      {"jpg", "image/jpeg"},     {"gif", "image/gif"},
      {"webp", "image/webp"},       {"txt", "text/plain"},     {"map", "application/json"}};
  auto dot = key.rfind('.');
  auto it = dot == std::string::npos ? kByExtension.end() : kByExtension.find(key.substr(dot + 1));
  return it == kByExtension.end() ? "(no expectation for " + key + ")" : it->second;
}

std::string normalised_script_hash(const Bytes& text) {
  std::string s(text.begin(), text.end());
  s = std::regex_replace(s, std::regex("\r\n"), "\n");
  std::replace(s.begin(), s.end(), '\r', '\n');
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(s.data()), s.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

struct Source {
  const char* name;
  platform::AssetTable (*table)();
  std::string dist;
};

void PrintTo(const Source& s, std::ostream* os) { *os << s.name << " table of " << s.dist; }

class GeneratedTable : public testing::TestWithParam<Source> {};

TEST_P(GeneratedTable, ServesEveryFileByteIdenticalWithItsType) {
  const auto table = GetParam().table();
  const auto files = files_of(GetParam().dist);
  ASSERT_FALSE(files.empty()) << GetParam().dist;
  EXPECT_EQ(table.count, files.size());
  std::size_t stored = 0, served = 0;
  for (const auto& [key, path] : files) {
    const platform::AssetEntry* entry = platform::find_entry(table, key);
    ASSERT_NE(entry, nullptr) << key;
    auto asset = platform::get_asset(table, key);
    ASSERT_TRUE(asset.has_value()) << key;
    EXPECT_EQ(asset->served_path, key);
    const Bytes expected = read_file(path);
    EXPECT_TRUE(asset->bytes == expected) << key << " differs from " << path;
    EXPECT_EQ(asset->content_type, expected_type(key)) << key;
    stored += entry->size;
    served += expected.size();
  }
  std::cout << "[ table    ] " << GetParam().name << ": " << files.size() << " files, " << stored
            << " bytes stored, " << served << " bytes served\n";
}

TEST_P(GeneratedTable, EntriesSortedByPathBytes) {
  const auto table = GetParam().table();
  for (std::size_t i = 1; i < table.count; ++i)
    EXPECT_LT(std::string(table.entries[i - 1].path), std::string(table.entries[i].path)) << i;
}

TEST_P(GeneratedTable, OneScriptHashPerScriptInPathOrder) {
  const auto table = GetParam().table();
  std::vector<std::pair<std::string, fs::path>> scripts;
  for (const auto& [key, path] : files_of(GetParam().dist))
    if (key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0) scripts.emplace_back(key, path);
  std::sort(scripts.begin(), scripts.end());  // byte order of the paths
  ASSERT_EQ(table.script_hashes.size(), scripts.size());
  const std::regex form("'sha256-[A-Za-z0-9+/]{43}='");
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const std::string& hash = table.script_hashes[i];
    EXPECT_EQ(hash.size(), 53u) << hash;
    EXPECT_TRUE(std::regex_match(hash, form)) << hash;
    EXPECT_EQ(hash, normalised_script_hash(read_file(scripts[i].second))) << scripts[i].first;
  }
}

const Source kSources[] = {
    {"embedded", &nemla::embedded_asset_table, NEMLA_WEB_DIST},
    {"fixture", &nemla_test::fixture_asset_table, NEMLA_SOURCE_DIR "/tests/native/config/fixtures/dist"},
};

INSTANTIATE_TEST_SUITE_P(Tables, GeneratedTable, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) {
                           return std::string(info.param.name);
                         });

TEST(FixtureTable, CrLfScriptHashMatchesAnIndependentlyComputedValue) {
  // Computed outside this program from the fixture file with its CR LF and lone CR
  // line ends written as LF (sha256, then standard Base64).
  const auto table = nemla_test::fixture_asset_table();
  const std::vector<std::string> expected_order = {"/assets/app-Fx0app00.js", "/assets/index-Fx0main1.js",
                                                   "/i18n.js"};
  ASSERT_EQ(table.script_hashes.size(), expected_order.size());
  EXPECT_EQ(table.script_hashes.back(), "'sha256-9/a37i3RivehnRos+Ue/N56/tHhHRyQ07C4ZwePWkcg='");
  auto i18n = platform::get_asset(table, "/i18n.js");
  ASSERT_TRUE(i18n.has_value());
  const std::string text(i18n->bytes.begin(), i18n->bytes.end());
  EXPECT_NE(text.find("\r\n"), std::string::npos) << "served with its CR LF line ends";
}

TEST(FixtureTable, FallBacksOnTheGeneratedTable) {
  const auto table = nemla_test::fixture_asset_table();
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"/notification.html?x=1", "/notification.html", "text/html"},
      {"/lang/xx.json", "/index.html", "text/html"},
      {"/lang/en.json", "/lang/en.json", "application/json"},
      {"/assets/icons/icon.png", "/assets/icons/icon.png", "image/png"},
  };
  for (const Case& c : cases) {
    auto asset = platform::get_asset(table, c.request);
    ASSERT_TRUE(asset.has_value()) << c.request;
    EXPECT_EQ(asset->served_path, c.served) << c.request;
    EXPECT_EQ(asset->content_type, c.type) << c.request;
  }
}

TEST(EmbeddedTable, HasTheMainPage) {
  const auto table = nemla::embedded_asset_table();
  EXPECT_NE(platform::find_entry(table, "/index.html"), nullptr);
}

// What the program carries of its front end: the brotli streams of the asset table, fonts
// included. The build-time Roboto subset (the seven languages' characters, weights 400 to
// 700, no hinting), the minified page markup with its inline scripts and styles, terser,
// the split chunks, the map library put together from only the source modules the visitor
// map uses and its stylesheet without pictures or the rules of parts the map never makes,
// the small range calendar of our own, the minified translation module and the minified
// language files brought it to about 283,000 bytes. Every language holding every key (about
// seventy more texts in five of them, plural forms), the dialogs' keyboard helper, the
// fields' classification, the link check and the report values read safely brought it to
// about 301,000. A change that grows it past the bound has to say why (and move the bound).
TEST(EmbeddedTable, StoredSizeStaysWithinItsBound) {
  constexpr std::size_t kStoredBytesBound = 306000;
  const auto table = nemla::embedded_asset_table();
  std::size_t stored = 0;
  for (std::size_t i = 0; i < table.count; ++i) stored += table.entries[i].size;
  std::cout << "stored asset table: " << stored << " bytes in " << table.count << " files\n";
  EXPECT_LE(stored, kStoredBytesBound);
}

}  // namespace
