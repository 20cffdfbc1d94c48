/*
 * Tests sealing and opening of secrets with a key file in the data folder, while the session bus
 * address points at nothing so that no keyring answers. protect() makes secret.key when there is
 * no usable one and returns text starting with nmsec1:, whereas unprotect() must leave the folder
 * as it found it. A new protector stands for a new run of the program, which has to find the same
 * key on disk. The last test looks at the keyring lookup by itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_app.h"
#include "platform/services.h"
#include "secret_key.h"
#include "test_files.h"

namespace {

using test_files::read_file;

namespace fs = std::filesystem;

// Keeps only the permission bits, without the file type. It follows symlinks, and after a failed
// stat it returns 0 from the zeroed struct.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// No Secret Service on the bus: the key lives in the data folder.
class Secret : public ::testing::Test {
 protected:
  std::unique_ptr<platform::SecretProtector> protector(const std::string& dir) {
    return platform::make_secret_protector(dir, "chat.nemla.operator.test");
  }
  // On a failure it records the error and returns an empty string, so the calling test goes on
  // without reading a value that is not there.
  std::string seal(platform::SecretProtector& p, const std::string& text) {
    auto r = p.protect(text);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : std::string();
  }

  // Declared first, so it is in force before the other members are made and is restored after they
  // are gone.
  fake::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
  fake::TempDir root;
  std::string data = root.sub("data/chat.nemla.operator.test");  // not there yet
};

TEST_F(Secret, RoundTripsAnyText) {
  auto p = protector(data);
  // Covers empty text, non-ASCII text, a long text and one with a NUL inside, whose length 3 is
  // given so that it is not cut at the NUL.
  for (const std::string& text : {std::string(""), std::string("eyJhbGciOiJIUzI1NiJ9.token"),
                                  std::string("пароль ✓"), std::string(10000, 'k'), std::string("a\0b", 3)}) {
    std::string sealed = seal(*p, text);
    EXPECT_TRUE(sealed.starts_with("nmsec1:")) << sealed;
    auto back = p->unprotect(sealed);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, text);
  }
}

TEST_F(Secret, SealsWithAFreshNonceAndNeverWritesTheClearText) {
  auto p = protector(data);
  const std::string token = "the-session-token-0123456789";
  // The same text sealed twice must differ, or equal secrets could be recognised by their sealed
  // form.
  std::string a = seal(*p, token), b = seal(*p, token);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find(token), std::string::npos);
  for (auto& e : fs::recursive_directory_iterator(root.path()))
    if (e.is_regular_file()) {
      EXPECT_EQ(read_file(e.path()).find(token), std::string::npos) << e.path();
    }
}

TEST_F(Secret, KeepsTheKeyInAPrivateFileOfThePrivateDataFolder) {
  auto p = protector(data);
  seal(*p, "x");
  std::string key = data + "/secret.key";
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(fs::file_size(key), 32u);
  // A later run (a new protector) finds the same key.
  std::string sealed = seal(*p, "kept across runs");
  // This protector shares nothing with the first but the folder, so it can open the text only with
  // the key read from the file.
  auto again = protector(data)->unprotect(sealed);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, "kept across runs");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"secret.key"});  // no temporary left behind
}

TEST_F(Secret, AClearRecordIsReportedAsNotProtected) {
  auto p = protector(data);
  // Only the nmsec1: prefix marks a sealed text, so an empty record and one with another number
  // count as not protected too.
  for (const char* clear : {"plain-token-from-an-earlier-version", "", "nmsec2:abc"}) {
    auto r = p->unprotect(clear);
    ASSERT_FALSE(r.ok()) << clear;
    EXPECT_EQ(r.error().message, "not protected");
  }
  EXPECT_FALSE(fs::exists(data + "/secret.key"));  // reading creates no key
}

// A wrong key or a changed text is an error, never wrong clear text.
TEST_F(Secret, RefusesTamperedTextsAndOtherUsersKeys) {
  auto p = protector(data);
  std::string sealed = seal(*p, "api-key-42");
  std::string flipped = sealed;
  // Choosing B for an A and A for anything else makes sure that the character really changes.
  // Index 10 below lies past the 7 characters of the prefix, so it hits the sealed part and not
  // the marker.
  flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
  std::string body_flip = sealed;
  body_flip[10] = body_flip[10] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {flipped, body_flip, sealed.substr(0, sealed.size() - 8),
                                 std::string("nmsec1:"), std::string("nmsec1:***"), sealed + "AAAA"}) {
    auto r = p->unprotect(bad);
    EXPECT_FALSE(r.ok()) << bad << " opened as " << (r.ok() ? *r : "");
  }
  // The stranger seals something first so that a key of its own exists, which makes this the
  // wrong-key case. The next protector has never sealed anything, which makes it the no-key case.
  auto stranger = protector(root.sub("someone-else"));
  seal(*stranger, "their own");
  EXPECT_FALSE(stranger->unprotect(sealed).ok());
  auto nobody = protector(root.sub("no-key-yet"));
  EXPECT_FALSE(nobody->unprotect(sealed).ok());
}

TEST_F(Secret, ADamagedKeyFileIsSetAsideAndReplaced) {
  fs::create_directories(data);
  { std::ofstream(data + "/secret.key", std::ios::binary) << "short"; }
  // The 5-byte file was written in a block of its own, so it is closed and flushed before the key
  // is read. Sealing must keep its content under a secret.key.corrupt- name, not delete it.
  auto p = protector(data);
  std::string sealed = seal(*p, "after repair");
  EXPECT_EQ(fs::file_size(data + "/secret.key"), 32u);
  bool kept = false;
  for (auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().starts_with("secret.key.corrupt-"))
      kept = read_file(e.path()) == "short";
  EXPECT_TRUE(kept);
  EXPECT_EQ(*p->unprotect(sealed), "after repair");
}

// Whatever stands at the key file's place is opened only as a regular file, without
// blocking: opening a text answers an error at once and changes nothing; sealing sets
// the thing aside and makes a fresh key.
TEST_F(Secret, AKeyFileThatIsNotAKeyNeverBlocksAndIsSetAsideOnlyBySealing) {
  fake::TempDir elsewhere;
  const std::string real_key = elsewhere.sub("real.key");
  test_files::write_file(real_key, std::string(32, 'k'));
  // Each make puts one wrong thing at the key's path. The symlink leads to a file of the right 32
  // bytes, so it can be refused only for being a link. An ASSERT inside these functions ends the
  // function, not the test.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a pipe with no writer", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const std::string& p) { fs::create_directories(p + "/inside"); }},
      {"a short file", [](const std::string& p) { test_files::write_file(p, "short"); }},
      {"a file one byte too long", [](const std::string& p) { test_files::write_file(p, std::string(33, 'k')); }},
      {"a symlink to a key", [&](const std::string& p) { fs::create_symlink(real_key, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::TempDir dir;
    const std::string key = dir.path() + "/secret.key";
    c.make(key);
    auto reader = protector(dir.path());
    // The prefix takes this past the check for unprotected text, so the key file has to be looked
    // at. A blocking open of the pipe would hang here.
    auto opened = reader->unprotect("nmsec1:" + std::string(80, 'A'));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(test_files::folder_names(dir.path()), std::vector<std::string>{"secret.key"}) << "reading changes nothing";

    auto sealed = protector(dir.path())->protect("after repair");
    ASSERT_TRUE(sealed.ok()) << sealed.error().message;
    struct stat st {};
    // lstat does not follow links, so a symlink left in place would fail the regular-file check.
    ASSERT_EQ(::lstat(key.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 32);
    const auto names = test_files::folder_names(dir.path());
    ASSERT_EQ(names.size(), 2u);
    // Counts on the names being sorted: secret.key is a prefix of the other name and so comes
    // first.
    EXPECT_TRUE(names[1].starts_with("secret.key.corrupt-")) << names[1];
    EXPECT_EQ(*protector(dir.path())->unprotect(*sealed), "after repair");
  }
  EXPECT_EQ(read_file(real_key), std::string(32, 'k')) << "a symlink's target is never touched";
}

// The data folder keeps the mode its owner gave it: only a folder made here is made private.
TEST_F(Secret, NeverChangesTheModeOfAFolderItDidNotCreate) {
  // In a 0555 folder an ordinary user cannot create the key, so protect() may fail there. Its
  // result is dropped because only the mode counts. The folder is made writable again at the end
  // of each round.
  for (mode_t mode : {0755u, 0555u}) {
    fake::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
    (void)protector(dir.path())->protect("x");
    EXPECT_EQ(mode_of(dir.path()), mode);
    ::chmod(dir.path().c_str(), 0700);
  }
}

TEST(SecretKeyring, NoBusMeansNoKeyringAndNoNewBus) {
  fake::TempDir runtime;
  {
    fake::ScopedEnv unset("DBUS_SESSION_BUS_ADDRESS", nullptr);
    // With the address unset, a D-Bus client may still look for a socket in the runtime folder, so
    // that is pointed at an empty one.
    fake::ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path().c_str());
    EXPECT_FALSE(platform::secret::session_bus_configured());
    EXPECT_FALSE(
        platform::secret::keyring_key("chat.nemla.operator.test", std::chrono::seconds(30)).has_value());
  }
  fake::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  // Configured means only that an address is set, not that a bus answers there; the key lookup
  // must still come back empty.
  EXPECT_TRUE(platform::secret::session_bus_configured());
  EXPECT_FALSE(
      platform::secret::keyring_key("chat.nemla.operator.test", std::chrono::seconds(30)).has_value());
}

}  // namespace
