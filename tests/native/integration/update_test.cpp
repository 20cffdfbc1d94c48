// The real executable updates itself from a local release server: it checks the
// manifest, downloads and verifies a package signed with the demo key that the
// development build trusts, installs it over its own file and starts it with the same
// arguments. The package here is a small script that records its start. A copy that
// it may not replace reports the release and downloads nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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
// as the page's update flow does.
const char* kUpdate = R"JS(
(async () => {
  if (label !== 'main') return;
  const found = await call('updater.check');
  report('checked', { found });
  if (!found.ok || !found.value) return;
  const installed = await call('updater.download_and_install', { rid: found.value.rid, progressEvent: 'itest-progress' });
  report('installed', { installed });
  if (installed.ok) await call('process.restart');
})();
)JS";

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

TEST(ConsoleUpdate, InstallsASignedReleaseAndStartsItWithTheSameArguments) {
  auto signer = demo_signer();
  if (!signer) GTEST_SKIP() << "no demo update key: build with scripts/build.sh";
  Sandbox box;
  const fs::path exe = own_copy(box);
  const fs::path record = box.root() / "started.txt";
  Release release(*signer, "1.8.0", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + record.string() + "'\n");
  const std::string link = "nemla-operator://auth/callback?token=itest";

  Process p(box, itest::write_script(box, "t.js", std::string(itest::kPrelude) + kUpdate), {link}, exe.string(),
            {release.endpoint_env()});
  auto checked = p.wait_report("checked", 60s);
  ASSERT_TRUE(checked) << p.output();
  ASSERT_TRUE((*checked)["found"]["ok"]) << (*checked)["found"];
  EXPECT_EQ((*checked)["found"]["value"]["version"], "1.8.0");
  EXPECT_EQ((*checked)["found"]["value"]["installable"], true);

  // The new executable took the console's place: it ran with the same arguments, and
  // its end (the script's) is the process's end.
  EXPECT_EQ(p.wait_exit(60s), 0) << p.output();
  EXPECT_EQ(itest::read_file(record), exe.string() + "\n" + link + "\n") << p.output();
  EXPECT_EQ(itest::read_file(exe), release.package);
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // Nothing but the new executable is left in its folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(exe.parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"nemla-operator"});
  // The package was fetched once; the rest are manifest checks (the page's own scheduled
  // check may add one to the test's).
  const std::vector<std::string> requests = release.server.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/pkg"), 1) << ::testing::PrintToString(requests);
  EXPECT_TRUE(std::all_of(requests.begin(), requests.end(),
                          [](const std::string& r) { return r == "/latest.json" || r == "/pkg"; }))
      << ::testing::PrintToString(requests);
}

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
