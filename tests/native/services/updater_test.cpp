#include "updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_app.h"
#include "minisign_signer.h"
#include "platform/services.h"
#include "updater_manifest.h"
#include "updater_package.h"
#include "updater_test_server.h"
#include "updater_version.h"
#include "test_files.h"

namespace {

using test_files::read_file;
using test_files::write_file;
using test_files::folder_names;

using platform::Json;
namespace fs = std::filesystem;
namespace up = platform::updater;

const std::string kFixtures = std::string(NEMLA_SOURCE_DIR) + "/tests/native/services/fixtures/updater";
// Taken from the code under test, so the manifests built here carry an entry for whichever machine
// runs the tests.
const std::string kPlatform = up::current_platform_key();

// ---- versions ------------------------------------------------------------------

TEST(UpdaterVersion, OrdersAsSemanticVersioningSays) {
  // Each strictly older than the next.
  const char* ordered[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                           "1.0.0",      "1.0.1",        "1.2.0",         "1.10.0",
                           "2.0.0"};
  // Neighbours are compared, so 13 entries give 12 pairs. Two of them fail if numbers are compared
  // as text: beta.2 before beta.11, and 1.2.0 before 1.10.0.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = up::parse_semver(ordered[i]), b = up::parse_semver(ordered[i + 1]);
    // Stops here on a text that does not parse, because the next lines dereference both optionals.
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_LT(up::compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    // The reverse order is checked too, so a comparison that answers a negative number whatever it
    // is given does not pass.
    EXPECT_GT(up::compare(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after the plus sign takes no part in precedence, with or without a pre-release
  // part in front of it.
  EXPECT_EQ(up::compare(*up::parse_semver("1.7.0+build.5"), *up::parse_semver("1.7.0")), 0);
  EXPECT_EQ(up::compare(*up::parse_semver("1.7.0-rc.1+a"), *up::parse_semver("1.7.0-rc.1+b")), 0);
}

TEST(UpdaterVersion, RefusesTextsThatAreNotVersions) {
  // Near misses, each breaking one rule of the grammar: too few or too many numbers, a leading
  // zero (also in a numeric pre-release part, as in 1.8.0-01), an empty part, a prefix, a trailing
  // space, or a character outside letters, digits and hyphen.
  for (const char* bad : {"", "1", "1.8", "1.8.0.1", "v1.8.0", "01.8.0", "1.08.0", "1.8.0-", "1.8.0-01",
                          "1.8.0+", "1.8.0-rc..1", "a.b.c", "1.8.0 ", "-1.8.0", "1.8.0-rc_1"})
    EXPECT_FALSE(up::parse_semver(bad).has_value()) << bad;
}

// ---- the service against a loopback server ---------------------------------------

// The head of an ELF executable for this machine: the test program's own.
std::string own_elf_head() {
  // 64 bytes is the size of a 64-bit ELF header, so the result holds the type and machine fields
  // that later cases edit.
  std::string head = read_file("/proc/self/exe").substr(0, 64);
  // The literal is in two pieces because a hex escape takes every hex digit that follows it:
  // written as one, the E of ELF would become part of the escape.
  EXPECT_EQ(head.substr(0, 4), "\x7f" "ELF");
  return head;
}

// `elf` with its machine field (e_machine, little-endian) set to `machine`.
std::string with_machine(std::string elf, std::uint16_t machine) {
  // Low byte first: 183 is 0x00b7, so byte 18 becomes b7 and byte 19 becomes 00. The text must
  // hold at least 20 bytes.
  elf[18] = static_cast<char>(machine & 0xff);
  elf[19] = static_cast<char>(machine >> 8);
  return elf;
}

// GoogleTest builds a new object of this class for each TEST_F, so the server, signing key, folder
// and recorded starts are not shared between tests. Within one test they are, and cases run in a
// loop have to reset what they changed.
class Updater : public ::testing::Test {
 protected:
  // The package is 64 + 307200 = 307264 bytes: a real header, which the check for a runnable
  // program reads, and filler behind it. The target file, endpoint, key and arguments are all in
  // place before the service starts.
  Updater() {
    package = own_elf_head() + std::string(300 * 1024, 'p');
    target = install_dir.sub("nemla-operator");
    write_file(target, "the old program");
    ::chmod(target.c_str(), 0755);
    app.mutable_config().updates.endpoints = {server.url("/plimo/latest.json")};
    app.mutable_config().updates.public_key = signer.public_key_config();
    // The first argument is the program's own path; the others are a flag and a callback address,
    // which a restart has to hand on unchanged.
    app.set_args({target, "--flag", "nemla-operator://auth/callback?token=t"});
    make_service();
  }

  // The service, as a start of the program makes it; `pace` for the download's deadline.
  void make_service(double min_rate = 16 * 1024, std::chrono::seconds grace = std::chrono::seconds(60)) {
    // Calling this a second time plays a restart of the program: the running service is stopped
    // and a new one starts over the same folder and application.
    platform::UpdaterOptions o;
    o.install_target = target;
    // A real exec does not return when it succeeds. This one records the call and returns 0, which
    // lets the test go on and inspect the result; for a failure it sets errno and returns -1, as
    // exec does. The flag is read at the moment of the call, so a test can set it after the
    // service has started.
    o.exec = [this](const std::string& path, const std::vector<std::string>& argv) {
      starts.push_back({path, argv});
      if (!exec_fails) return 0;  // the new program took this process's place
      errno = ENOEXEC;
      return -1;
    };
    o.min_download_rate = min_rate;
    o.download_grace = grace;
    // The old service ends before its replacement exists, and the operations object is then
    // rebuilt because the previous one was made from the old service.
    if (service) service->stop();
    service = platform::make_updater_service(o);
    ops = std::make_unique<fake::Operations>(*service);
    EXPECT_TRUE(service->start(app).ok());
    // Runs the work that starting the service left for the event loop, which includes removing the
    // previous version kept by an earlier install.
    app.run_posted();
  }

  // The package path can be changed to one the server has no route for, while the rest of the
  // manifest stays valid.
  Json manifest(const std::string& version, const std::string& signature,
                const std::string& pkg_path = "/pkg") {
    return {{"version", version},
            {"notes", "Faster chats."},
            {"pub_date", "2025-03-01T10:00:00Z"},
            {"platforms", {{kPlatform, {{"url", server.url(pkg_path)}, {"signature", signature}}}}}};
  }
  // Sets both routes again on each call, replacing what an earlier case served. A test that wants
  // a special package reply has to set that route after calling this.
  void publish(const Json& m, bool content_length = true) {
    server.route("/plimo/latest.json", {200, m.dump(), true});
    server.route("/pkg", {200, package, content_length});
  }
  // Signed as the release tooling signs: the trusted comment names the version.
  std::string good_signature(bool prehashed = true, const std::string& version = "1.8.0") {
    // Signs the bytes the package holds now, so a test that swaps the package must do so before
    // calling this. The comment's fields are separated by tabs, and the check reads both the file
    // and the version from them. The flag chooses between minisign's two forms: a signature over a
    // hash of the file, or over the file itself.
    return signer
        .parts({package.begin(), package.end()}, prehashed,
               "timestamp:1700000000\tfile:nemla-operator\tversion:" + version)
        .text();
  }
  std::string signature_for(const std::string& version) { return good_signature(true, version); }
  // Downloads and installs answer from the event loop once the new program's start has
  // been tried: the loop runs while they have not answered.
  platform::Result<Json> call(const std::string& op, Json args = Json::object()) {
    return ops->call_with_loop(app, op, std::move(args));
  }
  // Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
  // value. The caller goes on with -1 when there is no rid.
  int check_rid() {
    auto r = call("updater.check");
    EXPECT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r.ok() && r->is_object()) << (r.ok() ? r->dump() : "");
    return r.ok() && r->is_object() ? (*r)["rid"].get<int>() : -1;
  }
  // The progress events the calling window got since the last look, in order.
  std::vector<Json> progress() {
    // Events are emitted by work on the loop, so the loop is run before the list is read.
    app.run_posted();
    std::vector<Json> out;
    auto all = app.emitted();
    // Starts where the last look ended, so a test that installs twice sees the second run's events
    // alone. Target and source are checked for every new event, also for those that are not
    // returned.
    for (std::size_t i = seen_events; i < all.size(); ++i) {
      const auto& e = all[i];
      EXPECT_EQ(e.target, "main");
      EXPECT_EQ(e.source, "");
      if (e.event == "update-progress") out.push_back(e.payload);
    }
    seen_events = all.size();
    return out;
  }

  // Members are destroyed in reverse order, so the operations object goes before the service it
  // was made from, and the service before the folder, application and server it works with.
  testhttp::Server server;
  testsig::Signer signer;
  fake::FakeApp app;
  fake::TempDir install_dir;
  std::string package, target;
  std::unique_ptr<platform::Service> service;
  std::unique_ptr<fake::Operations> ops;
  std::size_t seen_events = 0;
  struct Start {
    std::string path;
    std::vector<std::string> argv;
  };
  std::vector<Start> starts;  // the executables started in place of this process
  bool exec_fails = false;    // the new executable cannot be started
};

TEST_F(Updater, FindsANewerRelease) {
  publish(manifest("1.8.0", good_signature()));
  auto r = call("updater.check");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->is_object()) << r->dump();
  EXPECT_TRUE((*r)["rid"].is_number_integer());
  EXPECT_EQ((*r)["version"], "1.8.0");
  // The fixture does not set the running version, yet the tests depend on it being 1.7.0: it
  // decides, for instance, that 1.7.1-beta.1 is an update and 1.7.0+rebuild is not.
  EXPECT_EQ((*r)["currentVersion"], "1.7.0");
  EXPECT_EQ((*r)["date"], "2025-03-01T10:00:00Z");
  EXPECT_EQ((*r)["body"], "Faster chats.");
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/plimo/latest.json"});  // the package waits
}

TEST_F(Updater, OnlyAStrictlyNewerVersionIsAnUpdate) {
  struct Case {
    const char* version;
    bool update;
  } cases[] = {{"1.7.0", false},         {"1.6.9", false},       {"0.9.0", false}, {"1.7.0-rc.2", false},
               {"1.7.0+rebuild", false}, {"1.7.1-beta.1", true}, {"1.7.1", true},  {"2.0.0", true}};
  for (const auto& c : cases) {
    // Each release is signed under its own version, since a signature that names another one makes
    // the check fail, and this test is about the comparison.
    publish(manifest(c.version, signature_for(c.version)));
    auto r = call("updater.check");
    ASSERT_TRUE(r.ok()) << c.version << ": " << r.error().message;
    EXPECT_EQ(r->is_object(), c.update) << c.version << " → " << r->dump();
    if (!c.update) {
      // Having nothing to install is a successful answer of null, not an error.
      EXPECT_TRUE(r->is_null()) << c.version;
    }
  }
}

TEST_F(Updater, AReleaseWithoutNotesOrDateAnswersEmptyNotesAndNoDate) {
  Json m = manifest("1.8.0", good_signature());
  m.erase("notes");
  m.erase("pub_date");
  publish(m);
  auto r = call("updater.check");
  ASSERT_TRUE(r.ok() && r->is_object());
  EXPECT_EQ((*r)["body"], "");
  EXPECT_TRUE((*r)["date"].is_null());
}

TEST_F(Updater, RefusesMalformedManifests) {
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"truncated.json", "not JSON"},           {"array.json", "not a JSON object"},
      {"no-version.json", "\"version\""},       {"bad-version.json", "not a semantic version"},
      {"notes-not-text.json", "\"notes\""},     {"no-platforms.json", "\"platforms\""},
      {"platform-without-url.json", "\"url\""},
  };
  for (const auto& c : cases) {
    // The file's text is served as it stands, because a truncated document could not be built as a
    // Json value. The error has to name what is wrong, so a refusal for some other reason does not
    // pass.
    server.route("/plimo/latest.json", {200, read_file(kFixtures + "/" + c.file), true});
    auto r = call("updater.check");
    ASSERT_FALSE(r.ok()) << c.file << " answered " << r->dump();
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << c.file << ": " << r.error().message;
  }
}

TEST_F(Updater, ReportsEveryOtherCheckFailure) {
  Json other_platform = manifest("1.8.0", good_signature());
  other_platform["platforms"] = {
      {"windows-x86_64", {{"url", server.url("/pkg")}, {"signature", good_signature()}}}};
  Json bad_sig = manifest("1.8.0", "not a signature");
  Json plain_http = manifest("1.8.0", good_signature());
  // The manifest is still served normally and only the package address is bad, so the refusal must
  // come from the check and not wait for a download.
  plain_http["platforms"][kPlatform]["url"] = "http://downloads.example.com/pkg";
  // The cases share one fixture and run in order without undoing their changes. The two that
  // change the configured endpoints come last, because after them the manifest route is no longer
  // consulted.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* reason;
  } cases[] = {
      {"no package for this platform", [&] { publish(other_platform); }, "no package for"},
      {"unreadable signature", [&] { publish(bad_sig); }, "signature"},
      {"package over plain http", [&] { publish(plain_http); }, "not an https address"},
      {"manifest missing",
       [&] {
         server.route("/plimo/latest.json", {404, "gone", true});
       },
       "404"},
      {"endpoint over plain http",
       [&] { app.mutable_config().updates.endpoints = {"http://updates.example.com/latest.json"}; },
       "not an https address"},
      {"no endpoint", [&] { app.mutable_config().updates.endpoints.clear(); }, "no update endpoint"},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto r = call("updater.check");
    ASSERT_FALSE(r.ok()) << c.name << " answered " << r->dump();
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << c.name << ": " << r.error().message;
  }
}

TEST_F(Updater, TheEnvironmentNamesAnotherEndpoint) {
  publish(manifest("1.7.0", good_signature()));  // the configured endpoint: nothing new
  server.route("/other.json", {200, manifest("1.9.0", signature_for("1.9.0")).dump(), true});
  // Set after the service has started, so the variable has to be looked up when the check runs.
  // The configured endpoint offers 1.7.0, so an answer of 1.9.0 can have come from the other
  // address alone.
  fake::ScopedEnv env("NEMLA_UPDATE_ENDPOINT", server.url("/other.json").c_str());
  auto r = call("updater.check");
  ASSERT_TRUE(r.ok() && r->is_object()) << (r.ok() ? r->dump() : r.error().message);
  EXPECT_EQ((*r)["version"], "1.9.0");
}

// Started, then pieces that add up to the package, then Finished.
void expect_progress(const std::vector<Json>& events, const Json& content_length, std::size_t total) {
  // The size is asserted first because the lines below use the first and last events. In a helper
  // ASSERT leaves just this function; the calling test goes on, but is marked as failed.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", content_length}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::size_t sum = 0;
  // Skips the first and last events. Chunk sizes are free as long as they add up: 4096 and 303168
  // make 307264, the fixture's package.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, total);
}

TEST_F(Updater, InstallsASignedPackageAndStartsItWithTheSameArguments) {
  // Runs the whole install once for each signature form. The second round needs the old program
  // written back and the recorded starts cleared, since the first has replaced one and filled the
  // other.
  for (bool prehashed : {true, false}) {
    starts.clear();
    write_file(target, "the old program");
    publish(manifest("1.8.0", good_signature(prehashed)));
    int rid = check_rid();
    auto r = call("updater.download_and_install", {{"rid", rid}, {"progressEvent", "update-progress"}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, Json(nullptr));
    auto events = progress();
    expect_progress(events, Json(package.size()), package.size());
    EXPECT_EQ(read_file(target), package);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits. The installed file must be executable, with the same mode
    // the old program had.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The new executable took the process's place with the same arguments; the
    // application was not ended first (a failed start leaves the old one running).
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].path, target);
    EXPECT_EQ(starts[0].argv, app.args());
    EXPECT_TRUE(app.exit_codes().empty());
    // The previous version stays beside it until the new one has started ...
    EXPECT_EQ(folder_names(install_dir.path()), (std::vector<std::string>{".nemla-operator.previous", "nemla-operator"}));
    EXPECT_EQ(read_file(up::previous_path(target)), "the old program");
    // ... which removes it once its event loop runs.
    make_service();
    EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
  }
}

// Signed is not enough: what cannot run on this machine is never put in the program's
// place, and the check of the package comes after its signature's.
TEST_F(Updater, RefusesASignedPackageThatIsNotAProgramForThisMachine) {
  const std::string elf = own_elf_head();
  std::string relocatable = elf;
  // Byte 16 is the low byte of the ELF type field, which is 2 or 3 in a program that can run; the
  // high byte is already zero.
  relocatable[16] = 1;  // ET_REL: an object file, not an executable
  // Picks a machine that differs from this one: 62 on linux-aarch64, 183 everywhere else.
  const std::uint16_t other_machine = kPlatform == "linux-aarch64" ? 62 /* x86-64 */ : 183 /* AArch64 */;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"signed text file", "release 1.7.1 is here\n", "not a program for this computer"},
      {"another architecture's ELF", with_machine(elf, other_machine) + std::string(4096, 'p'), "another kind of computer"},
      {"an object file", relocatable + std::string(4096, 'p'), "not an executable"},
      {"an ELF header cut short", elf.substr(0, 20), "not a program for this computer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    package = c.bytes;
    // Signed after the package was swapped, so the signature is valid for these bytes and the
    // refusal can only come from the check of the program itself.
    publish(manifest("1.8.0", good_signature()));
    auto r = call("updater.download_and_install", {{"rid", check_rid()}, {"progressEvent", "update-progress"}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
    app.run_posted();
    EXPECT_EQ(read_file(target), "the old program");
    EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
    EXPECT_TRUE(starts.empty());
  }
}

// A new executable that the system refuses to start: the previous one goes back in its
// place, and the console that asked goes on with an error it can show.
TEST_F(Updater, NewExecutableThatCannotStartPutsThePreviousOneBack) {
  exec_fails = true;
  publish(manifest("1.8.0", good_signature()));
  auto r = call("updater.download_and_install", {{"rid", check_rid()}, {"progressEvent", "update-progress"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("cannot be started"), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("previous version was put back"), std::string::npos) << r.error().message;
  // The start was tried once and not repeated; the old program is back in place after that one
  // attempt.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(read_file(target), "the old program");
  EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
  EXPECT_TRUE(app.exit_codes().empty());
}

// A download that trickles in is abandoned at its deadline: the announced length at the
// least rate, after a grace period; without a length, the average rate must hold.
TEST_F(Updater, ATrickledDownloadIsAbandonedAtItsDeadline) {
  // With a length announced, the deadline is 307264 / 102400, about 3 s, plus 1 s of grace:
  // roughly 4 s. The fixture's own settings would allow about 19 s plus 60 s, far too long to wait
  // for in a test.
  make_service(/*min_rate=*/100 * 1024, std::chrono::seconds(1));
  for (bool content_length : {true, false}) {
    SCOPED_TRACE(content_length ? "announced length" : "no length");
    publish(manifest("1.8.0", good_signature()));
    // Replaces the ordinary package route that publish has just set, keeping the same bytes, so
    // speed is the one thing wrong with the download.
    server.route("/pkg", {200, package, content_length, 0, /*trickle=*/2});
    auto r = call("updater.download_and_install", {{"rid", check_rid()}, {"progressEvent", "update-progress"}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("too slow"), std::string::npos) << r.error().message;
    app.run_posted();
    EXPECT_EQ(read_file(target), "the old program");
    EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
    EXPECT_TRUE(starts.empty());
  }
}

TEST_F(Updater, ReportsProgressWithoutAContentLength) {
  publish(manifest("1.8.0", good_signature()), /*content_length=*/false);
  int rid = check_rid();
  ASSERT_TRUE(
      call("updater.download_and_install", {{"rid", rid}, {"progressEvent", "update-progress"}}).ok());
  // An unknown length is reported as null, while the chunks must still add up to the whole
  // package.
  expect_progress(progress(), Json(nullptr), package.size());
  EXPECT_EQ(read_file(target), package);
}

// What is wrong with a release's signature apart from the package is refused by the
// check itself: the operator is never asked and the package is never fetched.
TEST_F(Updater, RefusesAReleaseWhoseSignatureIsNotForItBeforeFetchingIt) {
  testsig::Signer stranger;
  const std::vector<std::uint8_t> bytes(package.begin(), package.end());
  // The signature is made for 1.6.0 and the comment then rewritten to 1.9.0, the version its
  // manifest offers. Comparing versions would find nothing wrong; minisign's global signature,
  // which covers the trusted comment, is what gives the change away.
  auto forged_comment = signer.parts(bytes, true, "timestamp:1\tversion:1.6.0");
  forged_comment.trusted_comment = "timestamp:1\tversion:1.9.0";  // global signature kept
  // Some entries lack more than they are named for: the stranger's signature and the changed
  // comment name no file either. Their expected reasons show that the key and the comment's
  // authenticity are judged before the file name.
  struct Case {
    const char* name;
    std::string version;
    std::string signature;
    const char* reason;
  } cases[] = {
      {"signed by another key", "1.8.0",
       stranger.parts(bytes, true, "timestamp:1\tversion:1.8.0").text(), "not with the trusted key"},
      {"an older release offered as newer", "1.9.0", signature_for("1.6.0"), "for version 1.6.0"},
      {"a pre-release offered as its release", "1.8.0", signature_for("1.8.0-rc.1"), "for version 1.8.0-rc.1"},
      {"a signature that names no version", "1.8.0", signer.sign(bytes), "names no version"},
      {"a trusted comment changed after signing", "1.9.0", forged_comment.text(), "not authentic"},
      {"a signature of another file", "1.8.0",
       signer.parts(bytes, true, "timestamp:1\tfile:nemla-operator.deb\tversion:1.8.0").text(), "not for the program"},
      {"a signature that names no file", "1.8.0", signer.parts(bytes, true, "timestamp:1\tversion:1.8.0").text(),
       "for no file"},
  };
  for (const auto& c : cases) {
    // Clears the list so that each case is held to exactly one request, the manifest.
    server.reset_requests();
    publish(manifest(c.version, c.signature));
    auto r = call("updater.check");
    ASSERT_FALSE(r.ok()) << c.name << " answered " << r->dump();
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << c.name << ": " << r.error().message;
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/plimo/latest.json"}) << c.name;
  }
  app.run_posted();
  EXPECT_EQ(read_file(target), "the old program");
  EXPECT_TRUE(starts.empty());
}

TEST_F(Updater, ATamperedPackageLeavesTheProgramAloneAndNothingBehind) {
  std::string tampered = package;
  // Flips one bit in the padding of the ELF identification. Length, type and machine stay as they
  // were, so the file still looks like a program for this computer and the signature alone can
  // refuse it.
  tampered[10] ^= 1;
  for (bool prehashed : {true, false}) {
    // The routes are set by hand because publish would serve the untouched package, which is the
    // one the signature was made for.
    server.route("/plimo/latest.json", {200, manifest("1.8.0", good_signature(prehashed)).dump(), true});
    server.route("/pkg", {200, tampered, true});
    int rid = check_rid();
    auto r = call("updater.download_and_install", {{"rid", rid}, {"progressEvent", "update-progress"}});
    ASSERT_FALSE(r.ok()) << prehashed;
    EXPECT_NE(r.error().message.find("signature"), std::string::npos) << r.error().message;
    app.run_posted();
    EXPECT_EQ(read_file(target), "the old program");
    EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
    EXPECT_TRUE(starts.empty());
    EXPECT_TRUE(app.exit_codes().empty());
  }
}

// A copy the program cannot replace (a system package): the check still tells of the
// release, marked as not installable here, and nothing is downloaded.
TEST_F(Updater, AProgramThatCannotBeReplacedReportsTheReleaseAndDownloadsNothing) {
  // Either obstacle is enough by itself: the file's own mode, or that of the folder, where the new
  // file would have to be created and renamed.
  struct Case {
    const char* name;
    std::string path;  // made read-only
  } cases[] = {{"read-only executable", target}, {"read-only folder", install_dir.path()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.reset_requests();
    publish(manifest("1.8.0", good_signature()));
    ASSERT_EQ(::chmod(c.path.c_str(), 0555), 0);
    auto r = call("updater.check");
    ASSERT_TRUE(r.ok() && r->is_object()) << (r.ok() ? r->dump() : r.error().message);
    EXPECT_EQ((*r)["version"], "1.8.0");
    EXPECT_EQ((*r)["installable"], false);
    // The rid is valid even though the release is marked as not installable, so the install
    // operation has to refuse on its own account and not rely on the caller having read the mark.
    auto install = call("updater.download_and_install", {{"rid", (*r)["rid"]}, {"progressEvent", "update-progress"}});
    ASSERT_FALSE(install.ok());
    EXPECT_NE(install.error().message.find("package manager"), std::string::npos) << install.error().message;
    ::chmod(c.path.c_str(), 0755);
    app.run_posted();
    // The single request is the check's; the refused install added none, and it sent no Started
    // event either.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"/plimo/latest.json"});
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(read_file(target), "the old program");
    EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
    EXPECT_TRUE(starts.empty());
  }
  // The system's own program folders count as the package manager's, whoever may write there.
  EXPECT_FALSE(up::check_installable("/usr/bin/nemla-operator").ok());
  // Both modes are restored by now, so the same path is accepted again: the refusals above
  // followed the permissions at the time.
  EXPECT_TRUE(up::check_installable(target).ok());
}

TEST(UpdaterComment, NamesTheVersionOfItsVersionField) {
  // A version counts when exactly one tab-separated field begins with the version prefix and has
  // text after it. Two such fields give no version rather than the first or last, and the prefix
  // inside another field, as in file:version:1.8.0, does not count.
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1740823200\tfile:nemla-operator\tversion:1.8.0", "1.8.0"},
      {"version:2.0.0-rc.1+b5", "2.0.0-rc.1+b5"},
      {"timestamp:1740823200\tfile:nemla-operator", std::nullopt},
      {"nemla-operator 1.8.0", std::nullopt},
      {"version:", std::nullopt},
      {"version:1.8.0\tversion:1.9.0", std::nullopt},
      {"file:version:1.8.0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(up::comment_version(c.comment), c.version) << c.comment;
}

TEST(UpdaterComment, TheSignedFileMustBeThisProgramsPackage) {
  // Accepted are the program's name alone, or the name, a hyphen and some text without a slash. So
  // nemla-operatorx fails for want of the hyphen, nemla-operator- for having nothing after it, and
  // any path is refused.
  struct Case {
    const char* file;
    bool accepted;
  } cases[] = {
      {"nemla-operator", true},          {"nemla-operator-1.8.0", true},
      {"nemla-operator-1.8.0-linux-x86_64", true}, {"nemla-operator.deb", false},
      {"nemla-operatorx", false},        {"nemla-operator-", false},
      {"other-tool", false},             {"bin/nemla-operator", false},
      {"nemla-operator-1.8.0/../x", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(up::names_program_file(c.file, "nemla-operator"), c.accepted) << c.file;
}

TEST_F(Updater, DownloadThenInstallAsTwoSteps) {
  publish(manifest("1.8.0", good_signature()));
  int rid = check_rid();
  ASSERT_TRUE(call("updater.download", {{"rid", rid}, {"progressEvent", "update-progress"}}).ok());
  expect_progress(progress(), Json(package.size()), package.size());
  EXPECT_EQ(read_file(target), "the old program");  // downloaded, not yet installed
  // The checked file has no name that anyone could swap before it is installed.
  EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
  EXPECT_TRUE(starts.empty());
  // The service keeps the downloaded package under its rid between the two calls, so the rid is
  // all that install needs.
  auto r = call("updater.install", {{"rid", rid}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(read_file(target), package);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].path, target);
  EXPECT_EQ(folder_names(install_dir.path()), (std::vector<std::string>{".nemla-operator.previous", "nemla-operator"}));
}

TEST_F(Updater, RefusesCallsThatCannotGoOn) {
  publish(manifest("1.8.0", good_signature()));
  int rid = check_rid();
  auto not_downloaded = call("updater.install", {{"rid", rid}});
  ASSERT_FALSE(not_downloaded.ok());
  EXPECT_NE(not_downloaded.error().message.find("not been downloaded"), std::string::npos);
  // A number that no check has handed out.
  EXPECT_FALSE(call("updater.download", {{"rid", rid + 50}}).ok());
  // A rid given as text is refused, not converted to a number.
  EXPECT_FALSE(call("updater.download_and_install", {{"rid", "1"}}).ok());

  // The key is removed after a successful check, so the download has to read the configuration
  // again instead of relying on what the check found.
  app.mutable_config().updates.public_key = "";
  auto no_key = call("updater.download_and_install", {{"rid", rid}, {"progressEvent", "update-progress"}});
  ASSERT_FALSE(no_key.ok());
  EXPECT_NE(no_key.error().message.find("public key"), std::string::npos);
  EXPECT_EQ(server.requests(),
            std::vector<std::string>{"/plimo/latest.json"});  // the package was never fetched
  app.run_posted();
  EXPECT_EQ(read_file(target), "the old program");
  EXPECT_TRUE(app.exit_codes().empty());
}

TEST_F(Updater, APackageThatIsNotThereFailsCleanly) {
  // The manifest and signature are in order, and the check does not fetch the package, so the
  // missing file comes to light during the download.
  publish(manifest("1.8.0", good_signature(), "/missing-pkg"));
  int rid = check_rid();
  auto r = call("updater.download_and_install", {{"rid", rid}, {"progressEvent", "update-progress"}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("404"), std::string::npos) << r.error().message;
  app.run_posted();
  EXPECT_EQ(read_file(target), "the old program");
  EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
}

// When the application ends, a download still running is cancelled and answered
// while the application is there: nothing the service runs reaches it afterwards.
TEST_F(Updater, StoppingEndsARunningDownloadBeforeTheApplicationGoes) {
  publish(manifest("1.8.0", good_signature()));
  // Sends 4096 of the 307264 bytes and then holds the rest until the server is released, which
  // keeps the download running for as long as the test needs.
  server.route("/pkg", {200, package, true, /*stall_after=*/4096});
  int rid = check_rid();

  struct Answer {
    std::mutex mu;
    std::optional<platform::Result<Json>> result;
  };
  // Shared with the callback, so the answer's storage stays valid even if an ASSERT ends the test
  // body early. The mutex is there because the answer may arrive on another thread.
  auto answer = std::make_shared<Answer>();
  // Started without waiting: the helper used elsewhere runs the loop until there is an answer, and
  // a stalled transfer would not give one.
  ops->start(app, "updater.download_and_install", {{"rid", rid}, {"progressEvent", "update-progress"}},
             [answer](platform::Result<Json> r) {
               std::lock_guard<std::mutex> lock(answer->mu);
               answer->result.emplace(std::move(r));
             });
  // The transfer has begun: its first progress is on its way to the loop.
  const auto begun_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop is deliberately not run here. Posted work stays queued, so a count above zero shows
  // that the transfer is under way.
  while (app.posted_count() == 0 && std::chrono::steady_clock::now() < begun_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(app.posted_count(), 0u) << "the download posted no progress within 30 s";

  // The answer must be there when this returns, since the loop is not run between here and the
  // check below.
  service->stop();
  {
    std::lock_guard<std::mutex> lock(answer->mu);
    ASSERT_TRUE(answer->result.has_value()) << "the download was still running after stop()";
    EXPECT_FALSE(answer->result->ok());
  }
  // Counted after the stop but before the server sends the rest, so work posted by a download that
  // had survived would show as a higher number.
  const std::size_t posted = app.posted_count();
  server.release();
  // Waits until the server is done with both replies; comparing the counts sooner could miss late
  // work.
  ASSERT_TRUE(server.wait_answered(2)) << "the server did not finish its two replies (the manifest and the package)";
  EXPECT_EQ(app.posted_count(), posted);
  // Runs what was queued before the stop as well: even then nothing may be installed and the
  // application may not be told to exit.
  app.run_posted();
  EXPECT_EQ(read_file(target), "the old program");
  EXPECT_TRUE(app.exit_codes().empty());
  EXPECT_EQ(folder_names(install_dir.path()), std::vector<std::string>{"nemla-operator"});
}

}  // namespace
