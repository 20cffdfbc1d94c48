/*
 * Checks public key parsing, signature parsing and verification against two sources: signatures
 * built in memory by Signer, and ones written by the installed minisign program. Most cases follow
 * the same path: key text and signature text are parsed first, and the two results go to verify
 * with the data or to verify_fd with an open file and a size bound. The broken signatures start
 * from one good SignatureParts value, so each case differs from a valid file by a known change.
 * The tests that need the program are skipped where it is not found.
 */
#include "minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "fake_app.h"
#include "minisign_signer.h"
#include "test_files.h"

namespace {

using test_files::read_file;
using test_files::write_file;

namespace ms = platform::minisign;
using testsig::bytes;
using testsig::SignatureParts;
using testsig::Signer;

// A file open for reading for the life of the object.
struct OpenFile {
  // A failed open leaves fd at -1, which the destructor does not close.
  explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Returns the first error of the three steps, so the reason expected by a case may come from the
// key parser, the signature parser or the verification itself.
platform::Status check(const std::string& key_text, const std::string& sig_text,
                       const std::vector<std::uint8_t>& data) {
  auto key = ms::parse_public_key(key_text);
  if (!key) return key.error();
  auto sig = ms::parse_signature(sig_text);
  if (!sig) return sig.error();
  return ms::verify(*key, *sig, data);
}

// The forms are Base64 of the whole two-line file, the file as it stands, and the bare key line.
// The last two add blank lines at the end and white space around the Base64, which the parser has
// to tolerate.
TEST(Minisign, AcceptsEveryFormOfThePublicKey) {
  Signer signer;
  for (const auto& form : {signer.public_key_config(), signer.public_key_file(), signer.key_line(),
                           signer.public_key_file() + "\n\n", "  " + signer.public_key_config() + "\n"}) {
    auto key = ms::parse_public_key(form);
    ASSERT_TRUE(key.ok()) << form << ": " << key.error().message;
    EXPECT_EQ(key->key_id, signer.key_id());
  }
}

TEST(Minisign, RefusesMalformedPublicKeys) {
  Signer signer;
  std::string line = signer.key_line();
  // 2 + 40 bytes is the length of a real key line (2 for the algorithm, 8 for the key id, 32 for
  // the key), so the length cannot be the reason for the refusal.
  std::string wrong_alg = testsig::b64(std::string("XX") + std::string(40, 'a'));
  // Two rows depend on lengths. The 42 bytes of a key line make 56 Base64 characters: the first 20
  // of them decode cleanly to only 15 bytes, while dropping one character leaves 55, which is not
  // a multiple of four.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not base64", "!!!not-base64!!!"},
      {"too short", line.substr(0, 20)},
      {"wrong algorithm", wrong_alg},
      {"file without key line", "untrusted comment: minisign public key 00\n"},
      {"file with a bad key line", "untrusted comment: x\n" + line.substr(1) + "\n"},
      {"file without comment", "something else\n" + line + "\n"},
      {"file with three lines", signer.public_key_file() + line + "\n"},
      {"base64 of something else", testsig::b64(std::string(114, 'z'))},
  };
  for (const auto& c : cases) EXPECT_FALSE(ms::parse_public_key(c.text).ok()) << c.name;
}

TEST(Minisign, VerifiesBothAlgorithmsInMemoryAndFromAFile) {
  Signer signer;
  fake::TempDir dir;
  auto data = bytes("#!/bin/sh\necho the new release\n");
  // The file holds the same bytes as data, so one signature must pass both in memory and from the
  // descriptor.
  write_file(dir.sub("pkg"), std::string(data.begin(), data.end()));
  for (bool prehashed : {true, false}) {
    std::string sig_text = signer.sign(data, prehashed);
    auto sig = ms::parse_signature(sig_text);
    ASSERT_TRUE(sig.ok()) << sig.error().message;
    EXPECT_EQ(sig->algorithm, prehashed ? ms::SignatureAlgorithm::Prehashed : ms::SignatureAlgorithm::Legacy);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1700000000\tfile:package");
    auto key = ms::parse_public_key(signer.public_key_config());
    ASSERT_TRUE(key.ok());
    EXPECT_TRUE(ms::verify(*key, *sig, data).ok()) << prehashed;
    // Opened anew in each round, so the first verify_fd starts at the beginning of the file
    // whatever the previous round has read. The content is 31 bytes: well under the bound of 1 <<
    // 20, but over the bound of 8.
    OpenFile file(dir.sub("pkg"));
    auto from_file = ms::verify_fd(*key, *sig, file.fd, 1 << 20);
    EXPECT_TRUE(from_file.ok()) << (from_file.ok() ? "" : from_file.error().message);
    // The same file over the size bound is refused, not read without end.
    EXPECT_FALSE(ms::verify_fd(*key, *sig, file.fd, 8).ok());
    // Only the key id and the trusted comment, without the file.
    EXPECT_TRUE(ms::verify_comment(*key, *sig).ok());
  }
}

// The signer computes the global signature over the trusted comment without a line end. The
// carriage return must therefore not count as part of the comment, or that signature would no
// longer match.
TEST(Minisign, AcceptsCarriageReturnLineEnds) {
  Signer signer;
  auto data = bytes("payload");
  std::string text = signer.sign(data), crlf;
  for (char c : text) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(check(signer.public_key_file(), crlf, data).ok());
}

// Every way a signature can be wrong, each refused with its reason.
TEST(Minisign, RefusesEveryBrokenSignature) {
  Signer signer, other;
  auto data = bytes("the package bytes");
  auto good = signer.parts(data);
  std::string key = signer.public_key_config();

  // Works on a copy, so no change leaks into the next case. Nothing is signed again after the
  // change unless the case does it itself.
  auto modified = [&](std::function<void(SignatureParts&)> change) {
    SignatureParts p = good;
    change(p);
    return p.text();
  };
  auto drop_line = [](std::string text, int n) {
    std::istringstream in(text);
    std::string line, out;
    for (int i = 0; std::getline(in, line); ++i)
      if (i != n) out += line + "\n";
    return out;
  };
  auto replace_line = [](std::string text, int n, const std::string& with) {
    std::istringstream in(text);
    std::string line, out;
    for (int i = 0; std::getline(in, line); ++i) out += (i == n ? with : line) + "\n";
    return out;
  };

  // The global signature covers the signature bytes and the trusted comment, not the algorithm or
  // the key id. Relabelling to "Ed" therefore leaves it valid, and the refusal comes from checking
  // a signature of the hash against the file bytes. Where both signatures come from the other key,
  // the file mismatch is the error to report. For the truncated line, the first line takes 45
  // characters with its break, so substr(46, 40) starts one character into the signature line and
  // decodes to 30 bytes instead of 74.
  struct Case {
    const char* name;
    std::string sig;
    std::vector<std::uint8_t> data;
    const char* reason;  // a part of the error text
  } cases[] = {
      {"tampered file", good.text(), bytes("the package bytez"), "does not match the file"},
      {"appended byte", good.text(), bytes("the package bytes!"), "does not match the file"},
      {"tampered trusted comment", modified([](auto& p) { p.trusted_comment += " file:evil"; }), data,
       "trusted comment"},
      {"wrong key id", modified([](auto& p) { p.key_id[0] ^= 1; }), data, "key"},
      {"signed by another key", other.sign(data), data, "not with the trusted key"},
      {"other key's signature under our key id", modified([&](auto& p) {
         auto o = other.parts(data);
         p.signature = o.signature;
         p.global = other.global_for(p);
       }),
       data, "does not match the file"},
      {"global signature by another key", modified([&](auto& p) { p.global = other.global_for(p); }), data,
       "trusted comment"},
      {"prehashed signature relabelled legacy", modified([](auto& p) { p.algorithm = "Ed"; }), data,
       "does not match the file"},
      {"unknown algorithm", modified([](auto& p) { p.algorithm = "EX"; }), data, "algorithm"},
      {"missing global line", drop_line(good.text(), 3), data, "4 lines"},
      {"missing signature line", drop_line(good.text(), 1), data, "4 lines"},
      {"empty", "", data, "4 lines"},
      {"bad base64 signature", replace_line(good.text(), 1, "RUQ***notbase64***"), data, "Base64"},
      {"truncated signature line", replace_line(good.text(), 1, good.text().substr(46, 40)), data, "line"},
      {"bad base64 global", replace_line(good.text(), 3, "%%%%"), data, "global"},
      {"no untrusted comment", replace_line(good.text(), 0, "comment: x"), data, "comment line"},
      {"no trusted comment prefix", replace_line(good.text(), 2, "timestamp:1700000000"), data,
       "trusted comment"},
  };
  for (const auto& c : cases) {
    auto s = check(key, c.sig, c.data);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.error().message.find(c.reason), std::string::npos) << c.name << ": " << s.error().message;
  }
  // The unchanged signature passes with the same key and data, which shows that the refusals above
  // come from the changes and not from the setup.
  EXPECT_TRUE(check(key, good.text(), data).ok());
}

// Signatures made by the minisign program itself verify with this code.
class MinisignTool : public ::testing::Test {
 protected:
  // A skip here also keeps the test body from running. The key pair is made without a password
  // (-W), and standard input is empty, so the program cannot wait for someone to type.
  void SetUp() override {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
    std::string gen = "minisign -G -W -p " + dir.sub("key.pub") + " -s " + dir.sub("key.sec") +
                      " </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    write_file(dir.sub("pkg"), "#!/bin/sh\necho signed by the tool\n");
  }
  // Signs pkg and leaves the result beside it as pkg.minisig, replacing that of an earlier call.
  // The -l option asks for the legacy algorithm; without it the signature is prehashed.
  void sign(bool legacy) {
    std::string cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s " + dir.sub("key.sec") +
                      " -t 'release 1.8.0' -m " + dir.sub("pkg") + " </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  fake::TempDir dir;
};

TEST_F(MinisignTool, ItsSignaturesVerifyAndItsKeyIdReadsTheSame) {
  std::string pub = read_file(dir.sub("key.pub"));
  for (bool legacy : {false, true}) {
    sign(legacy);
    auto sig = ms::parse_signature(read_file(dir.sub("pkg.minisig")));
    ASSERT_TRUE(sig.ok()) << sig.error().message;
    EXPECT_EQ(sig->algorithm, legacy ? ms::SignatureAlgorithm::Legacy : ms::SignatureAlgorithm::Prehashed);
    EXPECT_EQ(sig->trusted_comment, "release 1.8.0");
    for (const auto& form : {pub, testsig::b64(pub)}) {
      auto key = ms::parse_public_key(form);
      ASSERT_TRUE(key.ok()) << key.error().message;
      // The tool writes the key id in its comment without leading zeros.
      const std::string comment = pub.substr(0, pub.find('\n'));
      // The key id is the last word of the first line. Both sides are compared as numbers, so a
      // shown 1F equals 000000000000001F.
      const std::string shown = comment.substr(comment.rfind(' ') + 1);
      EXPECT_EQ(std::stoull(shown, nullptr, 16), std::stoull(ms::key_id_hex(key->key_id), nullptr, 16)) << pub;
      // The temporary OpenFile lives until the end of the full expression, so its descriptor stays
      // open during the whole call.
      auto s = ms::verify_fd(*key, *sig, OpenFile(dir.sub("pkg")).fd, 1 << 20);
      EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message);
    }
  }
}

TEST_F(MinisignTool, ATamperedFileSignedByItIsRefused) {
  sign(false);
  auto key = ms::parse_public_key(read_file(dir.sub("key.pub")));
  auto sig = ms::parse_signature(read_file(dir.sub("pkg.minisig")));
  ASSERT_TRUE(key.ok() && sig.ok());
  // Overwritten only after signing. Key and signature have both parsed by now, so the refusal must
  // come from the changed content.
  write_file(dir.sub("pkg"), "#!/bin/sh\necho something else\n");
  EXPECT_FALSE(ms::verify_fd(*key, *sig, OpenFile(dir.sub("pkg")).fd, 1 << 20).ok());
}

}  // namespace
