/*
 * Tests the serving of built-in files from the small steps up to the whole look-up.
 * Percent-decoding, brotli decompression and exact key search are checked alone first, then
 * get_asset, which combines them with its fall-backs and picks a content type. Most look-up tests
 * share the table from make_table, which mixes sound files with bodies that cannot be
 * decompressed. The table view borrows memory from the TestTable it came from, so each test keeps
 * that object in a variable of its own. The last test covers which URLs count as the program's own
 * pages.
 */
#include "platform/assets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/asset_table_fixture.h"

namespace {

using nemla_test::brotli;
using nemla_test::bytes_of;
using Bytes = std::vector<std::uint8_t>;

// Each body has different text, so comparing bytes shows which file was served. The mix of line
// endings, with "\\r\\n" in the script, also shows that content comes back unchanged.
const std::string kIndex = "<!DOCTYPE html>\n<html><body>main</body></html>\n";
const std::string kPopup = "<!doctype html><html><body>pop-up</body></html>";
const std::string kAbout = "<!doctype html><p>about</p>";
const std::string kDocs = "<html><body>docs</body></html>";
const std::string kGuide = "<!doctype html><p>guide</p>";
const std::string kScript = "export const x = 1;\r\n";
const std::string kStyle = "body { margin: 0; }\n";
const std::string kLang = "{\"hello\": \"Hallo\"}\n";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string kHtmlInSvg = "<html><body>not really svg</body></html>";
// The length 16 is given because the header contains NUL bytes; without it the string would end
// after the first 8 bytes.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16) + "rest";
const std::string kNotes = "plain notes\n";

// Returning by value is fine because the pointers are taken only when table() is called, after the
// object has reached its final place.
nemla_test::TestTable make_table() {
  nemla_test::TestTable t;
  t.add("/index.html", kIndex);
  t.add("/notification.html", kPopup);
  t.add("/about.html", kAbout);
  t.add("/docs/index.html", kDocs);
  t.add("/guide.html", kGuide);
  t.add("/assets/app.js", kScript);
  t.add("/assets/style.css", kStyle);
  t.add("/lang/de.json", kLang);
  t.add("/icons/logo.svg", kSvg);
  t.add("/icons/html.svg", kHtmlInSvg);
  t.add("/icons/icon.png", kPng);
  // Has no extension, so its type can come only from the PNG signature in the body.
  t.add("/img/photo", kPng);
  t.add("/data/notes.txt", kNotes);
  t.add("/caf\xC3\xA9.html", "<p>caf\xC3\xA9</p>");
  // Broken bodies: each must count as missing.
  t.add_raw("/guide", bytes_of("this is not a brotli stream"));
  // A complete stream with one extra byte. A decoder that stops at the end of the stream and
  // ignores the rest would wrongly accept it.
  Bytes trailing = brotli(bytes_of("console.log(1)"));
  trailing.push_back(0);
  t.add_raw("/trail.js", trailing);
  // The decoder can start on this stream but never reaches its end, so output produced before the
  // cut must not be served.
  Bytes truncated = brotli(bytes_of(std::string(5000, 'x') + "tail"));
  truncated.resize(truncated.size() / 2);
  t.add_raw("/cut.js", truncated);
  // A body of zero bytes is not an empty file: even empty content compresses to a stream of at
  // least one byte.
  t.add_raw("/empty.js", {});
  return t;
}

// Two stages show in the rows. An escape is replaced only when two hex digits follow, so in "%%41"
// the first sign stays and the rest becomes "A". The resulting bytes are then repaired as UTF-8,
// whether they came from escapes or stood there raw.
TEST(PercentDecode, Table) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // A cut-off but valid beginning gets one replacement: "%E2%82" gives one. A byte that cannot
  // continue the sequence starts a new one, so "%ED%A0%80" gives three, because ED may not be
  // followed by A0 and neither A0 nor 80 can begin a character.
  const Case cases[] = {
      {"/index.html", "/index.html"},
      {"/%69ndex.html", "/index.html"},
      {"/%2Fa%2fb", "//a/b"},
      {"%41%42%43", "ABC"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"100%", "100%"},
      {"%%41", "%A"},
      {"%4g", "%4g"},
      {std::string("a%00b"), std::string("a\0b", 3)},
      {"%C3%A9", "\xC3\xA9"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%C3", fffd},
      {"%C3x", fffd + "x"},
      {"%FF", fffd},
      {"\xFF\xFE", fffd + fffd},
      {"%C0%AF", fffd + fffd},                      // overlong "/"
      {"%ED%A0%80", fffd + fffd + fffd},            // a surrogate
      {"%F4%90%80%80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"%E2%82", fffd},                             // truncated sequence: one replacement
      {"%E2%82%E2%82%AC", fffd + "\xE2\x82\xAC"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::percent_decode(c.in), c.out) << "input \"" << c.in << "\"";
}

// Success means the stream ended exactly at the last input byte, neither earlier nor later.
TEST(BrotliDecompress, RoundTripAndRejections) {
  const Bytes text = bytes_of("hello, hello, hello, hello");
  const Bytes body = brotli(text);
  auto ok = platform::brotli_decompress(body.data(), body.size());
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, text);

  Bytes trailing = body;
  trailing.push_back(0x00);
  EXPECT_FALSE(platform::brotli_decompress(trailing.data(), trailing.size()).has_value()) << "trailing byte";

  // Tries every proper prefix, including length 0, as a cut may fall in the header, in the data or
  // just before the end marker.
  for (std::size_t n = 0; n < body.size(); ++n)
    EXPECT_FALSE(platform::brotli_decompress(body.data(), n).has_value()) << "truncated to " << n;

  const Bytes garbage = bytes_of("definitely not brotli at all");
  EXPECT_FALSE(platform::brotli_decompress(garbage.data(), garbage.size()).has_value());
  EXPECT_FALSE(platform::brotli_decompress(nullptr, 0).has_value());

  // An empty file must give a value holding no bytes, which callers can tell apart from the
  // missing value that signals a failure.
  const Bytes empty_file = brotli({});
  auto empty = platform::brotli_decompress(empty_file.data(), empty_file.size());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// The limit applies to the output and is inclusive: 67108864 bytes pass and 67108865 are refused.
// Quality 1 is used because the default of 11 is far slower on inputs of this size.
TEST(BrotliDecompress, RefusesAStreamThatGrowsBeyondTheLimit) {
  const Bytes zeros(64u * 1024u * 1024u + 1u, 0);
  const Bytes bomb = brotli(zeros, 1);
  // Shows that the input is small, so the refusal below is due to the decompressed size and not to
  // the size of the stream.
  ASSERT_LT(bomb.size(), 1u * 1024u * 1024u);
  EXPECT_FALSE(platform::brotli_decompress(bomb.data(), bomb.size()).has_value());

  const Bytes at_limit(64u * 1024u * 1024u, 0);
  const Bytes fits = brotli(at_limit, 1);
  auto out = platform::brotli_decompress(fits.data(), fits.size());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->size(), at_limit.size());
}

// This step does no repair: the missing slash, the trailing slash and the empty path that
// get_asset copes with all find nothing here.
TEST(FindEntry, ExactKeysOnly) {
  auto t = make_table();
  auto table = t.table();
  ASSERT_NE(platform::find_entry(table, "/index.html"), nullptr);
  EXPECT_STREQ(platform::find_entry(table, "/index.html")->path, "/index.html");
  EXPECT_EQ(platform::find_entry(table, "index.html"), nullptr);
  EXPECT_EQ(platform::find_entry(table, "/INDEX.HTML"), nullptr);
  EXPECT_EQ(platform::find_entry(table, "/index.html/"), nullptr);
  // The view is 12 long and so includes the NUL after the 11 characters of the key. A comparison
  // that stopped at the NUL would wrongly match.
  EXPECT_EQ(platform::find_entry(table, std::string_view("/index.html\0", 12)), nullptr);
  EXPECT_EQ(platform::find_entry(table, ""), nullptr);
  EXPECT_EQ(platform::find_entry(platform::AssetTable{}, "/index.html"), nullptr);
}

// The rows fix the order of the steps. The request is cut at the first raw "?" or "#", then
// decoded, then empty and "." segments are dropped, so "/odd%3Fname.svg" keeps its question mark
// and "/assets%2Fapp.js" finds the script. If the exact key fails, the path with ".html" or
// "/index.html" added is tried, and "/index.html" comes last.
TEST(GetAsset, LookUpAndFallBacks) {
  struct Case {
    std::string request;
    const char* served;
    // Null where no constant holds the expected body; the loop then checks only the key and the
    // type.
    const std::string* bytes;
    const char* type;
  };
  // In the rows for missing files the served page starts with a doctype, and that outweighs ".css"
  // but not ".svg". This is why the same index page is typed text/html in one row and
  // image/svg+xml in the other.
  const Case cases[] = {
      {"/", "/index.html", &kIndex, "text/html"},
      {"", "/index.html", &kIndex, "text/html"},
      {"/index.html", "/index.html", &kIndex, "text/html"},
      {"index.html", "/index.html", &kIndex, "text/html"},
      {"/?x=1", "/index.html", &kIndex, "text/html"},
      {"/notification.html?x=1#f", "/notification.html", &kPopup, "text/html"},
      {"/notification.html#frag?x=1", "/notification.html", &kPopup, "text/html"},
      {"/notification?x=1", "/notification.html", &kPopup, "text/html"},
      {"/lang/de.json", "/lang/de.json", &kLang, "application/json"},
      {"/lang/xx.json", "/index.html", &kIndex, "text/html"},
      {"/about", "/about.html", &kAbout, "text/html"},
      {"/docs", "/docs/index.html", &kDocs, "text/html"},
      {"/docs/", "/docs/index.html", &kDocs, "text/html"},
      {"/settings", "/index.html", &kIndex, "text/html"},
      {"/no/such/place/", "/index.html", &kIndex, "text/html"},
      {"/%69ndex.html", "/index.html", &kIndex, "text/html"},
      {"/assets/%61pp.js", "/assets/app.js", &kScript, "text/javascript"},
      {"/assets%2Fapp.js", "/assets/app.js", &kScript, "text/javascript"},
      {"/caf%C3%A9", "/caf\xC3\xA9.html", nullptr, "text/html"},
      {"/assets/app.js/", "/assets/app.js", &kScript, "text/javascript"},
      {"//index.html", "/index.html", &kIndex, "text/html"},
      {"/assets//app.js", "/assets/app.js", &kScript, "text/javascript"},
      {"/./assets/./app.js", "/assets/app.js", &kScript, "text/javascript"},
      // ".." is never resolved: such a path matches no key and gets the last fall-back.
      {"/../index.html", "/index.html", &kIndex, "text/html"},
      {"/../assets/app.js", "/index.html", &kIndex, "text/html"},
      {"/lang/../assets/app.js", "/index.html", &kIndex, "text/html"},
      {"/%2e%2e/assets/app.js", "/index.html", &kIndex, "text/html"},
      {"/assets/style.css", "/assets/style.css", &kStyle, "text/css"},
      {"/icons/logo.svg", "/icons/logo.svg", &kSvg, "image/svg+xml"},
      {"/icons/html.svg", "/icons/html.svg", &kHtmlInSvg, "image/svg+xml"},
      {"/icons/icon.png", "/icons/icon.png", &kPng, "image/png"},
      {"/img/photo", "/img/photo", &kPng, "image/png"},
      {"/data/notes.txt", "/data/notes.txt", &kNotes, "text/plain"},
      // The type follows the requested path, not the fall-back that was served.
      {"/missing.css", "/index.html", &kIndex, "text/html"},
      {"/missing.svg", "/index.html", &kIndex, "image/svg+xml"},
      {"/odd%3Fname.svg", "/index.html", &kIndex, "image/svg+xml"},  // an escaped "?" is part of the name
      // Broken bodies count as missing; the next fall-back is served.
      {"/guide", "/guide.html", &kGuide, "text/html"},
      {"/trail.js", "/index.html", &kIndex, "text/html"},
      {"/cut.js", "/index.html", &kIndex, "text/html"},
      {"/empty.js", "/index.html", &kIndex, "text/html"},
      // Hostile escapes.
      {"/%00", "/index.html", &kIndex, "text/html"},
      {"/index.html%00", "/index.html", &kIndex, "text/html"},
      {"/%zz", "/index.html", &kIndex, "text/html"},
      {"/%", "/index.html", &kIndex, "text/html"},
      {"/%4", "/index.html", &kIndex, "text/html"},
      {"/%FF%FE.js", "/index.html", &kIndex, "text/html"},
  };
  // Kept in a variable because calling table() on a temporary would leave the view pointing at
  // freed memory.
  auto t = make_table();
  auto table = t.table();
  for (const Case& c : cases) {
    auto asset = platform::get_asset(table, c.request);
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(asset.has_value()) << "request \"" << c.request << "\"";
    EXPECT_EQ(asset->served_path, c.served) << "request \"" << c.request << "\"";
    if (c.bytes) {
      EXPECT_EQ(asset->bytes, bytes_of(*c.bytes)) << "request \"" << c.request << "\"";
    }
    EXPECT_EQ(asset->content_type, c.type) << "request \"" << c.request << "\"";
  }
}

// Overwrites the first answer and asks again. If answers shared a buffer or a cache, the second
// would come back as "xxx".
TEST(GetAsset, DecompressesAFreshCopyEachTime) {
  auto t = make_table();
  auto table = t.table();
  auto first = platform::get_asset(table, "/assets/app.js");
  ASSERT_TRUE(first.has_value());
  first->bytes.assign(3, 'x');
  auto second = platform::get_asset(table, "/assets/app.js");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->bytes, bytes_of(kScript));
}

// The index page exists but cannot be decompressed, so the last fall-back fails too and there is
// no answer at all. A sound file is still served from the same table.
TEST(GetAsset, NothingFoundWithoutAnIndexPage) {
  nemla_test::TestTable t;
  t.add("/app.js", "x");
  t.add_raw("/index.html", bytes_of("broken"));
  auto table = t.table();
  EXPECT_FALSE(platform::get_asset(table, "/missing").has_value());
  EXPECT_FALSE(platform::get_asset(table, "/").has_value());
  EXPECT_TRUE(platform::get_asset(table, "/app.js").has_value());
  EXPECT_FALSE(platform::get_asset(platform::AssetTable{}, "/").has_value());
}

// The rows show the precedence. An ".svg" path wins over any content; next comes a recognised
// beginning of the content, so "wOF2" beats ".css"; then the extension; and finally text/plain or
// application/octet-stream, depending on whether the bytes look like text.
TEST(ContentType, Table) {
  struct Case {
    const char* path;
    std::string content;
    const char* type;
  };
  // Leading white space and a byte order mark are skipped before looking for an HTML tag. The
  // extension is taken from the last segment only, so the dot in "/dir.v2/file" does not count.
  // Contents with NUL bytes carry an explicit length, as they would otherwise be cut short.
  const Case cases[] = {
      {"/a.js", "export const a = 1;", "text/javascript"},
      {"/a.mjs", "export {}", "text/javascript"},
      {"/a.css", "body{}", "text/css"},
      {"/a.json", "{}", "application/json"},
      {"/a.json", "<!DOCTYPE html><html>", "text/html"},
      {"/a.json", "  \n\t<HTML lang=\"en\">", "text/html"},
      {"/a.json", "\xEF\xBB\xBF<html>", "text/html"},
      {"/a.txt", "<!-- comment -->", "text/html"},
      {"/a.js", "<brand>", "text/javascript"},  // "<b" is a tag only when a space or ">" follows
      {"/a.html", "hello", "text/html"},
      {"/A.HTML", "hello", "text/html"},
      {"/a.png", "plain text", "image/png"},
      {"/x.svg", std::string("\x89PNG\r\n\x1A\n", 8), "image/svg+xml"},
      {"/X.SVG", "<html>", "image/svg+xml"},
      {"/x.svg?v=2", "<svg/>", "image/svg+xml"},
      {"/f", std::string("\x89PNG\r\n\x1A\n....", 12), "image/png"},
      {"/f", "GIF89a....", "image/gif"},
      {"/f", std::string("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
      {"/f", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/f", std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
      {"/f", "wOFF....", "font/woff"},
      {"/f.css", "wOF2....", "font/woff2"},
      {"/f", "%PDF-1.7", "application/pdf"},
      {"/f", std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      {"/unknown.xyz", "some words", "text/plain"},
      {"/noext", "some words", "text/plain"},
      {"/unknown.xyz", std::string("\x01\x02\x03", 3), "application/octet-stream"},
      {"/empty.js", "", "text/javascript"},
      {"/empty", "", "text/plain"},
      {"/dir.v2/file", "text", "text/plain"},
      {"/font.woff2", "not really a font", "font/woff2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::content_type_for(c.path, bytes_of(c.content)), c.type) << c.path << " " << c.content;
}

// Scheme and host are compared without regard to case, and the host must be followed by the end of
// the URL or by "/", "?" or "#". That one rule turns away "localhost.evil", "localhostx" and a
// port, which a plain prefix test would accept.
TEST(IsLocalUrl, Table) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"nemla-app://localhost", true},
      {"nemla-app://localhost/", true},
      {"nemla-app://localhost/index.html", true},
      {"nemla-app://localhost/notification.html?x=1", true},
      {"nemla-app://localhost?x=1", true},
      {"nemla-app://localhost#top", true},
      {"NEMLA-APP://LocalHost/index.html", true},
      {"nemla-app://localhost.evil", false},
      {"nemla-app://localhost.evil/", false},
      {"nemla-app://localhost:8080/", false},
      {"nemla-app://localhostx/", false},
      {"nemla-app://user@localhost/", false},
      {"nemla-app://evil/nemla-app://localhost/", false},
      {"nemla-app:/localhost/", false},
      {"nemla-app:localhost", false},
      {"http://localhost/", false},
      {"https://nemla-app://localhost/", false},
      {"nemla-apps://localhost/", false},
      {" nemla-app://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::is_local_url(c.url), c.local) << c.url;
}

}  // namespace
