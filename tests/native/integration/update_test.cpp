// The real executable updates itself from a local release server: it checks the
// manifest, downloads and verifies a package signed with the demo key that the
// development build trusts, installs it over its own file and starts it with the same
// arguments. The release here is the console itself with bytes of its own at its end.
// Signed releases that are no program for this machine, or cannot start, leave the
// console as it was. A copy that it may not replace reports the release and downloads
// nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "integration/launcher.h"
#include "integration/page_script.h"
#include "services/minisign_signer.h"
#include "services/updater_test_server.h"

using namespace std::chrono_literals;
using itest::Process;
using itest::Sandbox;
namespace fs = std::filesystem;

namespace {


// Checks, then downloads and installs what the check found, then asks for the restart
// as the page's update flow does (the body of an async function).
const char* kCheckAndInstall = R"JS(
  const found = await call('updater.check');
  report('checked', { found });
  if (!found.ok || !found.value) return;
  const installed = await call('updater.download_and_install', { rid: found.value.rid, progressEvent: 'itest-progress' });
  report('installed', { installed });
  if (installed.ok) await call('process.restart');
)JS";

// The update flow in the main window.
const std::string kUpdate = std::string("(async () => {\n  if (label !== 'main') return;") + kCheckAndInstall + "})();\n";

// The demo key that scripts/build.sh makes and builds into the development build.
std::optional<testsig::Signer> demo_signer() {
  const fs::path file = fs::path(NEMLA_BINARY_DIR) / "demo-update" / "update-key.json";
  if (!fs::exists(file)) return std::nullopt;
  auto j = nlohmann::json::parse(itest::read_file(file), nullptr, false);
  if (!j.is_object() || !j["keyId"].is_string() || !j["seed"].is_string()) return std::nullopt;
  auto hex = [](const std::string& text, std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  };
  std::array<std::uint8_t, 32> seed{};
  std::array<std::uint8_t, 8> id{};
  hex(j["seed"], seed.data(), seed.size());
  hex(j["keyId"], id.data(), id.size());
  std::reverse(id.begin(), id.end());  // printed as a little-endian number
  return testsig::Signer(seed, id);
}

struct Release {
  testhttp::Server server;
  std::string package;

  Release(const testsig::Signer& signer, const std::string& version, std::string bytes) : package(std::move(bytes)) {
    const std::string signature =
        signer.parts({package.begin(), package.end()}, true, "timestamp:1700000000\tfile:nemla-operator\tversion:" + version)
            .text();
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Recorded start."},
        {"platforms", {{platform_key(), {{"url", server.url("/pkg")}, {"signature", signature}}}}}};
    server.route("/latest.json", {200, manifest.dump(), true});
    server.route("/pkg", {200, package, true});
  }
  static std::string platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-unknown";
#endif
  }
  std::string endpoint_env() const { return "NEMLA_UPDATE_ENDPOINT=" + server.url("/latest.json"); }
};

// A copy of the executable in the sandbox, which an update may replace.
fs::path own_copy(const Sandbox& box) {
  const fs::path exe = box.root() / "bin" / "nemla-operator";
  fs::create_directories(exe.parent_path());
  fs::copy_file(NEMLA_EXE, exe);
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  return fs::canonical(exe);
}

}  // namespace

// The first run checks, installs and restarts; the program that starts in its place (the
// release, the same console with bytes of its own at its end) finds the mark it left and
// reports what it was started with.
const std::string kUpdateOnce = std::string(R"JS(
(async () => {
  if (label !== 'main') return;
  const marks = (await call('store.load', { path: 'itest.json', autoSave: false })).value.rid;
  if ((await call('store.get', { rid: marks, key: 'updating' })).value.exists) {
    report('restarted', { links: (await call('deep_link.get_current')).value });
    return;
  }
  await call('store.set', { rid: marks, key: 'updating', value: true });
  await call('store.save', { rid: marks });
)JS") + kCheckAndInstall + "})();\n";

std::vector<std::string> names_beside(const fs::path& exe) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(exe.parent_path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConsoleUpdate, InstallsASignedReleaseAndStartsItWithTheSameArguments) {
  auto signer = demo_signer();
  if (!signer) GTEST_SKIP() << "no demo update key: build with scripts/build.sh";
  Sandbox box;
  const fs::path exe = own_copy(box);
  Release release(*signer, "1.8.0", itest::read_file(NEMLA_EXE) + "\nrelease 1.8.0 of the test\n");
  const std::string link = "nemla-operator://auth/callback?token=itest";

  Process p(box, itest::write_script(box, "t.js", std::string(itest::kPrelude) + kUpdateOnce), {link}, exe.string(),
            {release.endpoint_env()});
  auto checked = p.wait_report("checked", 60s);
  ASSERT_TRUE(checked) << p.output();
  ASSERT_TRUE((*checked)["found"]["ok"]) << (*checked)["found"];
  EXPECT_EQ((*checked)["found"]["value"]["version"], "1.8.0");
  EXPECT_EQ((*checked)["found"]["value"]["installable"], true);

  // The new executable took the console's place (the same process) with the same
  // arguments, and once it ran it removed the previous version it had been kept with.
  auto restarted = p.wait_report("restarted", 90s);
  ASSERT_TRUE(restarted) << p.output();
  EXPECT_EQ((*restarted)["links"], nlohmann::json::array({link}));
  EXPECT_FALSE(p.exited());
  EXPECT_TRUE(itest::read_file(exe) == release.package) << "the release is in the program's place";
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(names_beside(exe), std::vector<std::string>{"nemla-operator"});
  // The package was fetched once; the rest are manifest checks (the page's own scheduled
  // check may add one to the test's).
  const std::vector<std::string> requests = release.server.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pkg"), 1) << ::testing::PrintToString(requests);
  EXPECT_TRUE(std::all_of(requests.begin(), requests.end(),
                          [](const std::string& r) { return r == "/latest.json" || r == "/pkg"; }))
      << ::testing::PrintToString(requests);
}

// Signed releases that cannot run here, or cannot start: the console goes on, its file
// is the one it started from, and nothing else is left beside it.
struct RefusedRelease {
  const char* name;
  std::function<std::string()> package;
  const char* reason;
};

std::string program_head(std::size_t n) { return itest::read_file(NEMLA_EXE).substr(0, n); }

const RefusedRelease kRefusedReleases[] = {
    {"SignedTextFile", [] { return std::string("release 1.7.1 is here\n"); }, "not a program for this computer"},
    {"AnotherArchitecturesElf",
     [] {
       std::string elf = program_head(4096);
       const std::uint16_t other = Release::platform_key() == "linux-aarch64" ? 62 : 183;  // x86-64 : AArch64
       elf[18] = static_cast<char>(other & 0xff);
       elf[19] = static_cast<char>(other >> 8);
       return elf;
     },
     "another kind of computer"},
    {"NewExecutableCannotStart",
     [] {
       std::string elf = program_head(64);  // this machine's header, but no program to load
       elf[56] = elf[57] = 0;               // e_phnum
       return elf;
     },
     "the previous version was put back"},
};

class ConsoleUpdateRefused : public ::testing::TestWithParam<RefusedRelease> {};

TEST_P(ConsoleUpdateRefused, LeavesTheConsoleRunningFromItsOwnFile) {
  auto signer = demo_signer();
  if (!signer) GTEST_SKIP() << "no demo update key: build with scripts/build.sh";
  const auto& c = GetParam();
  Sandbox box;
  const fs::path exe = own_copy(box);
  Release release(*signer, "1.8.0", c.package());
  Process p(box, itest::write_script(box, "t.js", std::string(itest::kPrelude) + kUpdate), {}, exe.string(),
            {release.endpoint_env()});
  auto installed = p.wait_report("installed", 90s);
  ASSERT_TRUE(installed) << p.output();
  ASSERT_FALSE((*installed)["installed"]["ok"]);
  EXPECT_NE((*installed)["installed"]["error"].get<std::string>().find(c.reason), std::string::npos)
      << (*installed)["installed"]["error"];
  EXPECT_FALSE(p.exited());
  EXPECT_TRUE(itest::read_file(exe) == itest::read_file(NEMLA_EXE)) << "the program's file is its own";
  EXPECT_EQ(names_beside(exe), std::vector<std::string>{"nemla-operator"});
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleUpdateRefused, ::testing::ValuesIn(kRefusedReleases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleUpdate, ACopyItMayNotReplaceReportsTheReleaseAndDownloadsNothing) {
  auto signer = demo_signer();
  if (!signer) GTEST_SKIP() << "no demo update key: build with scripts/build.sh";
  Sandbox box;
  const fs::path exe = own_copy(box);
  fs::permissions(exe, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  Release release(*signer, "1.8.0", "#!/bin/sh\nexit 0\n");

  Process p(box, itest::write_script(box, "t.js", std::string(itest::kPrelude) + kUpdate), {}, exe.string(),
            {release.endpoint_env()});
  auto checked = p.wait_report("checked", 60s);
  ASSERT_TRUE(checked) << p.output();
  EXPECT_EQ((*checked)["found"]["value"]["version"], "1.8.0");
  EXPECT_EQ((*checked)["found"]["value"]["installable"], false);
  auto installed = p.wait_report("installed", 30s);
  ASSERT_TRUE(installed) << p.output();
  EXPECT_FALSE((*installed)["installed"]["ok"]);
  EXPECT_NE((*installed)["installed"]["error"].get<std::string>().find("package manager"), std::string::npos);
  EXPECT_FALSE(p.exited());
  EXPECT_EQ(itest::read_file(exe), itest::read_file(NEMLA_EXE));
  // Only manifest checks reached the server (the page's own scheduled check may add one to
  // the test's): the package was never asked for.
  const std::vector<std::string> requests = release.server.requests();
  EXPECT_FALSE(requests.empty());
  EXPECT_TRUE(std::all_of(requests.begin(), requests.end(), [](const std::string& r) { return r == "/latest.json"; }))
      << ::testing::PrintToString(requests);
}
