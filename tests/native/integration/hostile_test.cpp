// The real executable against hostile files and peers: store files that cannot
// be read, writes cut short by a hard kill, later starts against a stopped or
// flooded instance, and what a sign-in leaves on disk.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "integration/launcher.h"
#include "integration/page_script.h"

using namespace std::chrono_literals;
using itest::Process;
using itest::Sandbox;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* kResetNotice = "Your saved settings could not be read and were reset";

// Reports, once the page has started, what the operator sees.
const char* kStarted = R"JS(
  if (label !== 'main') return;
  await ready();
  const app = window.Alpine.$data(document.getElementById('app'));
  report('started', {
    page: app.page,
    theme: app.theme,
    toast: app.toast.message,
    visible: (await call('window.is_visible')).value,
  });
)JS";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool any_name_starts_with(const fs::path& dir, const std::string& prefix) {
  for (const auto& name : names_in(dir))
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

// ---- hostile store files

struct StoreCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  bool set_aside;
};

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

const StoreCase kStoreCases[] = {
    {"Nested100000Deep",
     [](const fs::path& p) { write_bytes(p, std::string(100000, '[') + std::string(100000, ']')); }, true},
    {"Of200MegabytesSparse",
     [](const fs::path& p) {
       write_bytes(p, R"({"settings":{"theme":"dark"}})");
       fs::resize_file(p, 200ull * 1024 * 1024);  // a hole: nothing is really written
     },
     true},
    {"WithNulBytes", [](const fs::path& p) { write_bytes(p, std::string("{\"settings\":\0\0}", 15)); }, true},
    {"WithABadByteOutsideText", [](const fs::path& p) { write_bytes(p, "\xff{\"settings\":{}}"); }, true},
    {"WithBadBytesInsideText",
     [](const fs::path& p) { write_bytes(p, "{\"settings\":{\"theme\":\"dark\",\"note\":\"a\xc3\x28\xff\"}}"); }, false},
    {"HoldingAnArray", [](const fs::path& p) { write_bytes(p, R"([{"settings":{"theme":"dark"}}])"); }, true},
    {"ThatIsAFolder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, true},
};

class HostileStoreFile : public ::testing::TestWithParam<StoreCase> {};

TEST_P(HostileStoreFile, StartsTheProgramToItsWindow) {
  const auto& c = GetParam();
  Sandbox box;
  fs::create_directories(box.data_dir());
  c.make(box.data_dir() / "credentials.json");

  Process p(box, itest::write_script(box, "t.js", itest::script(kStarted)));
  auto r = p.wait_report("started", 60s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["page"], "login");
  EXPECT_EQ((*r)["visible"], true);
  if (c.set_aside) {
    EXPECT_EQ((*r)["theme"], "system") << "the defaults";
    EXPECT_EQ((*r)["toast"], kResetNotice);
    EXPECT_TRUE(any_name_starts_with(box.data_dir(), "credentials.json.corrupt-"));
  } else {
    EXPECT_EQ((*r)["theme"], "dark") << "the readable rest of the file is kept";
    EXPECT_NE((*r)["toast"], kResetNotice);
    EXPECT_FALSE(any_name_starts_with(box.data_dir(), "credentials.json.corrupt-"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileStoreFile, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The notice comes once: the next start reads the fresh file and says nothing.
TEST(HostileStore, TheResetNoticeIsShownOnce) {
  Sandbox box;
  fs::create_directories(box.data_dir());
  write_bytes(box.data_dir() / "credentials.json", "{\"settings\":");
  const auto js = itest::write_script(box, "t.js", itest::script(kStarted));
  {
    Process first(box, js);
    auto r = first.wait_report("started", 60s);
    ASSERT_TRUE(r) << first.output();
    EXPECT_EQ((*r)["toast"], kResetNotice);
  }
  Process second(box, js);
  auto r = second.wait_report("started", 60s);
  ASSERT_TRUE(r) << second.output();
  EXPECT_NE((*r)["toast"], kResetNotice);
}

// A hard kill in the middle of writes: whatever temporary it leaves is gone once
// the program has started again, and the store file is whole.
TEST(HostileStore, TemporariesOfAKilledWriterAreGoneAfterTheNextStart) {
  Sandbox box;
  const auto writer = itest::write_script(box, "w.js", itest::script(itest::kStoreWriter));
  {
    Process p(box, writer);
    ASSERT_TRUE(p.wait_report("writing", 60s)) << p.output();
    p.kill_hard();
  }
  // Whether or not this kill hit a write, a temporary as a cut-short write leaves it.
  write_bytes(box.data_dir() / ".credentials.json.tmp-Zq81xY", R"({"credentials":{"token":"nmsec1:QUJD"}})");

  Process next(box, itest::write_script(box, "t.js", itest::script(kStarted)));
  ASSERT_TRUE(next.wait_report("started", 60s)) << next.output();
  for (const auto& name : names_in(box.data_dir())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  EXPECT_TRUE(Json::parse(itest::read_file(box.data_dir() / "credentials.json"), nullptr, false).is_object());
}

// ---- storage the program cannot use: it starts to its window and says so in the page

constexpr const char* kUnavailableNotice =
    "Your saved settings and sign-in cannot be read on this computer. The program works, but changes may not be "
    "kept after it closes.";
constexpr const char* kNotSavedNotice =
    "Your changes could not be saved on this computer (the disk may be full). They stay in effect until the "
    "program closes.";
constexpr const char* kSessionNotOpenedNotice =
    "Your saved sign-in could not be opened on this computer. Please sign in again.";

// The toast the operator sees once the start has settled (a notice may come from the
// session restore, the last step).
const char* kStartedWithNotice = R"JS(
  if (label !== 'main') return;
  await ready();
  const app = window.Alpine.$data(document.getElementById('app'));
  for (let i = 0; i < 200 && !app.toast.message; i++) await pause(50);
  report('started', { page: app.page, toast: app.toast.message, visible: (await call('window.is_visible')).value });
)JS";

TEST(UnusableStorage, ADataFolderThatIsAFileStartsToTheWindowWithANotice) {
  Sandbox box;
  write_bytes(box.data_dir(), "not a folder");
  Process p(box, itest::write_script(box, "t.js", itest::script(kStartedWithNotice)));
  auto r = p.wait_report("started", 90s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["page"], "login");
  EXPECT_EQ((*r)["visible"], true);
  EXPECT_EQ((*r)["toast"], kUnavailableNotice);
  EXPECT_EQ(itest::read_file(box.data_dir()), "not a folder");
}

// Mode 000 binds the superuser too once it lacks the right to override file modes.
TEST(UnusableStorage, AnUnreadableDataFolderStartsToTheWindowWithANotice) {
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run without the right to override modes";
  Sandbox box;
  fs::create_directories(box.data_dir());
  ::chmod(box.data_dir().c_str(), 0);
  const std::vector<std::string> args = {"--bounding-set=-dac_override,-dac_read_search", NEMLA_EXE};
  Process p(box, itest::write_script(box, "t.js", itest::script(kStartedWithNotice)), args, "/usr/bin/setpriv");
  auto r = p.wait_report("started", 90s);
  ::chmod(box.data_dir().c_str(), 0700);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["visible"], true);
  EXPECT_EQ((*r)["page"], "login");
  EXPECT_EQ((*r)["toast"], kUnavailableNotice);
  EXPECT_TRUE(names_in(box.data_dir()).empty()) << "nothing was written into it";
}

// A stored session sealed by the host whose key file cannot be a key: the window is
// ready at once (a pipe never stalls it) and the page says why the sign-in is gone.
struct KeyCase {
  const char* name;
  std::function<void(const fs::path&)> make;
};

const KeyCase kKeyCases[] = {
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"Folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
    {"ShortFile", [](const fs::path& p) { write_bytes(p, "short"); }},
};

class UnusableKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(UnusableKey, StartsToTheWindowAndTellsThatTheSignInIsGone) {
  Sandbox box;
  box.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");  // the key file, not a keyring
  fs::create_directories(box.data_dir());
  const Json sealed = {{"sealed", "nmsec1:" + std::string(88, 'A')}, {"by", "host"}};
  write_bytes(box.data_dir() / "credentials.json",
              Json{{"credentials",
                    {{"apiUrl", "http://127.0.0.1:9"}, {"token", sealed}, {"apiKey", sealed}, {"siteId", 1},
                     {"userEmail", "olga@nemla.local"}, {"siteName", "Bikes"}}}}
                  .dump());
  GetParam().make(box.data_dir() / "secret.key");
  Process p(box, itest::write_script(box, "t.js", itest::script(kStartedWithNotice)));
  auto r = p.wait_report("started", 90s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["visible"], true);
  EXPECT_EQ((*r)["page"], "login");
  EXPECT_EQ((*r)["toast"], kSessionNotOpenedNotice);
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableKey, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The data folder on a small file system that is full: the theme is taken for the
// session and the page says that it could not be kept, in its own words.
TEST(UnusableStorage, AFullDiskKeepsTheThemeForTheSessionAndSaysSo) {
  Sandbox box;
  fs::create_directories(box.data_dir());
  const std::string mount = "mount -t tmpfs -o size=512k,mode=0700 tmpfs '" + box.data_dir().string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "this machine lets no test mount a small file system";
  struct Unmount {
    std::string dir;
    ~Unmount() { (void)std::system(("umount -l '" + dir + "'").c_str()); }
  } unmount{box.data_dir().string()};
  {
    std::ofstream filler(box.data_dir() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  Process p(box, itest::write_script(box, "t.js", itest::script(R"JS(
    if (label !== 'main') return;
    await ready();
    const app = window.Alpine.$data(document.getElementById('app'));
    app.toast.message = '';
    await app.setTheme('dark');
    for (let i = 0; i < 200 && !app.toast.message; i++) await pause(50);
    report('themed', { theme: app.theme, applied: document.documentElement.dataset.theme || null,
                       toast: app.toast.message });
  )JS")));
  auto r = p.wait_report("themed", 90s);
  ASSERT_TRUE(r) << p.output();
  EXPECT_EQ((*r)["theme"], "dark");
  EXPECT_EQ((*r)["toast"], kNotSavedNotice);
  EXPECT_EQ(itest::read_file(box.data_dir() / "credentials.json").find("dark"), std::string::npos);
  p.kill_and_wait();
}

// A value the store took never costs the store at the next start: a change after which
// the file would be larger than a load reads is refused, and the rest is read back.
TEST(HostileStore, AnOversizedValueIsRefusedAndTheStoreIsIntactAtTheNextStart) {
  Sandbox box;
  Process first(box, itest::write_script(box, "w.js", itest::script(R"JS(
    if (label !== 'main') return;
    await ready();
    const rid = (await call('store.load', { path: 'credentials.json' })).value.rid;
    await call('store.set', { rid, key: 'settings', value: { theme: 'dark' } });
    const half = 'x'.repeat(33 * 1024 * 1024);
    const first = await call('store.set', { rid, key: 'big1', value: half });
    const second = await call('store.set', { rid, key: 'big2', value: half });
    await call('store.delete', { rid, key: 'big1' });
    const saved = await call('store.save', { rid });
    report('written', { first, second, saved });
  )JS")));
  auto w = first.wait_report("written", 180s);
  ASSERT_TRUE(w) << first.output();
  EXPECT_EQ((*w)["first"]["ok"], true);
  EXPECT_EQ((*w)["second"]["ok"], false);
  EXPECT_NE((*w)["second"]["error"].get<std::string>().find("too large"), std::string::npos) << (*w)["second"];
  EXPECT_EQ((*w)["saved"]["ok"], true);
  first.kill_and_wait();

  Process next(box, itest::write_script(box, "t.js", itest::script(kStarted)));
  auto r = next.wait_report("started", 90s);
  ASSERT_TRUE(r) << next.output();
  EXPECT_EQ((*r)["theme"], "dark");
  EXPECT_NE((*r)["toast"], kResetNotice);
  EXPECT_FALSE(any_name_starts_with(box.data_dir(), "credentials.json.corrupt-"));
}

// ---- page calls that are refused: each one leaves a line in the trace

TEST(RefusedPageCalls, EveryRefusalIsTracedAndAnOversizedCallIsRefusedByItsLength) {
  Sandbox box;
  Process p(box, itest::write_script(box, "t.js", itest::script(R"JS(
    if (label !== 'main') return;
    await ready();
    const channel = window.webkit.messageHandlers.nemla;
    const post = async (message) => {
      try { await channel.postMessage(message); return { ok: true }; }
      catch (e) { return { ok: false, error: String(e && e.message) }; }
    };
    const answers = {
      notJson: await post('{"cmd":'),
      notObject: await post('[1,2]'),
      noName: await post('{"args":{}}'),
      tooDeep: await post('{"cmd":"app.name","args":{"a":' + '['.repeat(300) + ']'.repeat(300) + '}}'),
      tooLarge: await post('"' + 'x'.repeat(70 * 1000 * 1000) + '"'),
      unknown: await call('no_such_command'),
      unsupported: await call('menu.popup'),
    };
    report('refused', { answers });
  )JS")));
  auto r = p.wait_report("refused", 180s);
  ASSERT_TRUE(r) << p.output();
  for (const auto& [name, answer] : (*r)["answers"].items()) EXPECT_EQ(answer["ok"], false) << name;
  EXPECT_EQ((*r)["answers"]["tooLarge"]["error"], "page call too large");
  const std::string trace = itest::read_file(box.trace());
  for (const char* line : {"refused page-call main (page call is not valid JSON)",
                           "refused page-call main (page call is not an object)",
                           "refused page-call main (page call without a command name)",
                           "refused page-call main (page call nested too deeply)",
                           "refused page-call main (page call too large)",
                           "refused no_such_command main (unknown command)"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

// ---- later starts

// The running instance: hides its window once started and reports the links it gets.
const char* kRunning = R"JS(
  if (label !== 'main') return;
  N.event.listen('deep-link-url', (e) => report('link', { payload: e.payload }));
  for (let i = 0; i < 400 && !(await call('window.is_visible')).value; i++) await pause(50);
  await call('window.hide');
  report('ready', {});
)JS";

bool shown_again_after_hide(const Sandbox& box) {
  const auto lines = itest::trace_lines(box);
  std::size_t hidden = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == "window.hide main") hidden = i;
  return hidden < lines.size() &&
         std::find(lines.begin() + static_cast<long>(hidden), lines.end(), "window.show main") != lines.end();
}

TEST(LaterStart, AgainstAStoppedInstanceEndsWithZeroAndTheWindowShowsOnResume) {
  Sandbox box;
  Process first(box, itest::write_script(box, "t.js", itest::script(kRunning)));
  ASSERT_TRUE(first.wait_report("ready", 60s)) << first.output();

  ASSERT_TRUE(first.stop());
  const std::string link = "nemla-operator://auth/callback?token=t&user=u";
  Process second(box, "", {link});
  const auto code = second.wait_exit(30s);
  ASSERT_TRUE(first.resume());
  EXPECT_EQ(code, 0) << second.output();

  auto r = first.wait_report("link", 30s);
  ASSERT_TRUE(r) << first.output();
  EXPECT_EQ((*r)["payload"], link);
  EXPECT_TRUE(itest::wait_trace(box, "window.show main", 10s));
  EXPECT_TRUE(shown_again_after_hide(box)) << itest::read_file(box.trace());
}

TEST(LaterStart, With100KiBOfArgumentsEndsWithZeroAndShowsTheWindow) {
  Sandbox box;
  Process first(box, itest::write_script(box, "t.js", itest::script(kRunning)));
  ASSERT_TRUE(first.wait_report("ready", 60s)) << first.output();

  const std::string link = "nemla-operator://auth/callback?token=t&user=u";
  std::vector<std::string> args = {link};
  for (int i = 0; i < 100; ++i) args.push_back(std::string(1024, static_cast<char>('a' + i % 26)));
  Process second(box, "", args);
  EXPECT_EQ(second.wait_exit(30s), 0) << second.output();

  auto r = first.wait_report("link", 30s);
  ASSERT_TRUE(r) << first.output();
  EXPECT_EQ((*r)["payload"], link);
  for (int i = 0; i < 200 && !shown_again_after_hide(box); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(shown_again_after_hide(box)) << itest::read_file(box.trace());
}

// Connections that a hostile peer opens and holds do not stall the event loop:
// page calls go on answering (a generous bound only; the speed is a benchmark's).
TEST(LaterStart, AThousandHeldConnectionsLeavePageCallsAnswering) {
  Sandbox box;
  Process first(box, itest::write_script(box, "t.js", itest::script(R"JS(
    if (label !== 'main') return;
    await ready();
    for (let n = 1; ; n++) {
      const t0 = performance.now();
      const answer = await call('window.is_visible');
      report('tick-' + n, { ms: performance.now() - t0, ok: answer.ok });
      await pause(100);
    }
  )JS")));
  ASSERT_TRUE(first.wait_report("tick-1", 60s)) << first.output();

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, box.instance_socket().c_str());
  std::vector<int> held;
  for (int i = 0; i < 1000; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
    (void)::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);  // many find the queue full
  }
  int latest = 1;
  while (first.wait_report("tick-" + std::to_string(latest + 1), 0s)) ++latest;
  for (int n = latest + 1; n <= latest + 10; ++n) {
    auto tick = first.wait_report("tick-" + std::to_string(n), 30s);
    ASSERT_TRUE(tick) << "page calls stopped answering at " << n << "\n" << first.output();
    EXPECT_EQ((*tick)["ok"], true);
    EXPECT_LT((*tick)["ms"].get<double>(), 5000.0);
  }
  for (int fd : held) ::close(fd);
  EXPECT_FALSE(first.exited());
}

// ---- secrets on disk

// The stand-in service, on a free port, in test mode.
class StandIn {
 public:
  StandIn() {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    const std::string server = std::string(NEMLA_SOURCE_DIR) + "/service/server.js";
    std::vector<std::string> argv_s = {"node", server, "--port", "0", "--test"};
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.push_back(*e);
    env_s.push_back(std::string("NEMLA_DEMO_PASSWORD=") + kPassword);
    std::vector<char*> argv, envp;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The banner's first line: "Nemla stand-in service at http://127.0.0.1:PORT (...".
    // A service that prints no banner within 60 s leaves the address empty (the tests
    // then fail with "the stand-in service did not start").
    std::string text;
    char buf[512];
    const std::string mark = "service at ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && text.find(" (REST") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (auto at = text.find(mark); at != std::string::npos) {
      auto end = text.find(' ', at + mark.size());
      url_ = text.substr(at + mark.size(), end - at - mark.size());
    }
  }
  ~StandIn() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& url() const { return url_; }
  static constexpr const char* kPassword = "itest-demo-password";

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// A private session bus with an unlocked keyring on it, homed in the sandbox.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const Sandbox& box) : box_(box) {
    FILE* f = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (!f) return;
    char line[512];
    if (std::fgets(line, sizeof line, f)) address_ = trim(line);
    if (std::fgets(line, sizeof line, f)) bus_pid_ = std::atoi(line);
    ::pclose(f);
    if (address_.empty() || bus_pid_ <= 0) return;
    ready_ = std::system((env_prefix() +
                          "sh -c 'printf itest | gnome-keyring-daemon --unlock --components=secrets --daemonize'"
                          " >/dev/null 2>&1")
                             .c_str()) == 0;
  }
  ~PrivateKeyring() {
    // The keyring daemon ends with its bus.
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

  // What the keyring holds under `attribute`=`value` (empty when nothing).
  std::string lookup(const std::string& attribute, const std::string& value) const {
    FILE* f = ::popen((env_prefix() + "secret-tool lookup " + attribute + " " + value + " 2>/dev/null").c_str(), "r");
    if (!f) return {};
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
    return out;
  }

 private:
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  std::string env_prefix() const {
    const auto& root = box_.root();
    return "env HOME='" + (root / "home").string() + "' XDG_DATA_HOME='" + (root / "data").string() +
           "' XDG_RUNTIME_DIR='" + (root / "runtime").string() + "' DBUS_SESSION_BUS_ADDRESS='" + address_ + "' ";
  }

  const Sandbox& box_;
  std::string address_;
  pid_t bus_pid_ = -1;
  bool ready_ = false;
};

std::string base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += abc[(v >> shift) & 63];
  }
  return out;  // whole groups only: what any encoding of a longer text contains
}

// Every form in which `secret` could sit in a file: as UTF-8, UTF-16 either way
// round, and Base64 (standard and URL-safe) at each of the three alignments.
std::vector<std::pair<std::string, std::string>> forms_of(const std::string& secret) {
  std::vector<std::pair<std::string, std::string>> forms = {{"UTF-8", secret}};
  std::string le, be;
  for (char c : secret) {
    le += c, le += '\0';
    be += '\0', be += c;
  }
  forms.push_back({"UTF-16LE", le});
  forms.push_back({"UTF-16BE", be});
  for (std::size_t skip = 0; skip < 3; ++skip) {
    std::string b = base64(std::string_view(secret).substr(skip));
    forms.push_back({"Base64+" + std::to_string(skip), b});
    std::replace(b.begin(), b.end(), '+', '-');
    std::replace(b.begin(), b.end(), '/', '_');
    forms.push_back({"Base64url+" + std::to_string(skip), b});
  }
  return forms;
}

// "<file>: <secret name> as <form>" for every hit under `root`.
std::vector<std::string> scan(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& secrets) {
  std::vector<std::string> hits;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string bytes = itest::read_file(it->path());
    for (const auto& [name, secret] : secrets)
      for (const auto& [form, text] : forms_of(secret))
        if (bytes.find(text) != std::string::npos) hits.push_back(it->path().string() + ": " + name + " as " + form);
  }
  return hits;
}

// Signs in through the page (the reply's token and api key), waits until the
// session is stored, reports the secrets reversed (so that this report itself
// holds neither), then signs out when the test says so.
std::string sign_in_script(const std::string& service_url) {
  return itest::script(R"JS(
    if (label !== 'main') return;
    await ready();
    const app = window.Alpine.$data(document.getElementById('app'));
    const url = )JS" + Json(service_url).dump() + R"JS(;
    app.apiUrl = url;
    const reply = await (await fetch(url + '/api/v1/auth/login', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'demo@nemla.local', password: )JS" + Json(StandIn::kPassword).dump() + R"JS( }),
    })).json();
    await app._completeSignIn(reply.token, reply.user, 'demo@nemla.local');
    const rid = (await call('store.load', { path: 'credentials.json' })).value.rid;
    const stored = async () => (await call('store.has', { rid, key: 'credentials' })).value === true;
    for (let i = 0; i < 400 && !(await stored()); i++) await pause(50);
    const reversed = (s) => [...String(s)].reverse().join('');
    report('signed-in', { page: app.page, stored: await stored(),
                          token: reversed(reply.token), apiKey: reversed(reply.user.api_key) });
    // The test looks at the disk, then writes {"go": true} into the store file "go.json".
    const go = (await call('store.load', { path: 'go.json', autoSave: false })).value.rid;
    for (let i = 0; i < 1200 && !(await call('store.has', { rid: go, key: 'go' })).value; i++) {
      await pause(100);
      await call('store.reload', { rid: go });
    }
    await app.logout();
    for (let i = 0; i < 400 && (await stored()); i++) await pause(50);
    report('signed-out', { stored: await stored() });
  )JS");
}

std::string reversed(std::string s) {
  std::reverse(s.begin(), s.end());
  return s;
}

void sign_in_and_scan(Sandbox& box, const std::string& service_url, const std::function<void()>& check_key) {
  Process p(box, itest::write_script(box, "t.js", sign_in_script(service_url)));
  auto in = p.wait_report("signed-in", 90s);
  ASSERT_TRUE(in) << p.output();
  ASSERT_EQ((*in)["stored"], true) << p.output();
  const std::string token = reversed((*in)["token"].get<std::string>());
  const std::string api_key = reversed((*in)["apiKey"].get<std::string>());
  ASSERT_GE(token.size(), 16u);
  ASSERT_GE(api_key.size(), 16u);
  const std::vector<std::pair<std::string, std::string>> secrets = {{"token", token}, {"api key", api_key}};
  // The stored session is sealed: the file holds it (once the save has landed), but
  // neither secret in any form.
  const auto sealed_in_file = [&] {
    return itest::read_file(box.data_dir() / "credentials.json").find("nmsec1:") != std::string::npos;
  };
  for (int i = 0; i < 200 && !sealed_in_file(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sealed_in_file()) << itest::read_file(box.data_dir() / "credentials.json");
  EXPECT_EQ(scan(box.root(), secrets), std::vector<std::string>{}) << "while signed in";
  check_key();

  std::ofstream(box.data_dir() / "go.json") << R"({"go": true})";
  auto out = p.wait_report("signed-out", 60s);
  ASSERT_TRUE(out) << p.output();
  EXPECT_EQ((*out)["stored"], false);
  p.kill_and_wait();
  EXPECT_EQ(scan(box.root(), secrets), std::vector<std::string>{}) << "after sign-out and exit";
  // No sealed copy of the session anywhere in the data folder.
  EXPECT_EQ(scan(box.data_dir(), {{"sealed session", "nmsec1:"}}), std::vector<std::string>{});
}

TEST(Secrets, WithoutASecretServiceNothingOnDiskHoldsTheTokenOrApiKey) {
  StandIn service;
  ASSERT_FALSE(service.url().empty()) << "the stand-in service did not start";
  Sandbox box;
  box.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  sign_in_and_scan(box, service.url(), [&] {
    // The key lives in a private file of the data folder.
    struct stat st {};
    ASSERT_EQ(::stat((box.data_dir() / "secret.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  });
}

TEST(Secrets, WithASecretServiceTheKeyLivesInTheKeyringAndNothingOnDiskHoldsTheSecrets) {
  StandIn service;
  ASSERT_FALSE(service.url().empty()) << "the stand-in service did not start";
  Sandbox box;
  PrivateKeyring keyring(box);
  ASSERT_TRUE(keyring.ready()) << "no keyring daemon on a private bus (scripts/setup.sh installs it)";
  box.set_env("DBUS_SESSION_BUS_ADDRESS", keyring.address());
  sign_in_and_scan(box, service.url(), [&] {
    EXPECT_FALSE(fs::exists(box.data_dir() / "secret.key"));
    EXPECT_GE(keyring.lookup("purpose", "secretbox-key").size(), 44u) << "the key, in Base64";
  });
}

}  // namespace
