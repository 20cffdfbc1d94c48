/*
 * Checks how the autostart service turns a program and its arguments into a desktop entry, where
 * the file goes and how its state is read back. The entry text is compared exactly and then parsed
 * again with GLib, so the quoting is judged by a second, independent reader. The service tests run
 * against a FakeApp with XDG_CONFIG_HOME pointed at a temporary folder, which keeps them away from
 * the user's own configuration. The state tests write an entry by hand and ask the service whether
 * it counts as enabled.
 */
#include "autostart.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fake_app.h"
#include "platform/services.h"
#include "test_files.h"

namespace {

using test_files::read_file;
using test_files::write_file;

using platform::Json;

// The argument vector a desktop that follows the entry format would start,
// read back with GLib's own key-file and command-line parsers.
std::vector<std::string> exec_as_started(const std::string& entry_path) {
  GKeyFile* kf = g_key_file_new();
  // Stays empty when the file cannot be loaded or the Exec line does not parse. No test here
  // expects an empty vector, so such a failure shows up in the comparison.
  std::vector<std::string> out;
  if (g_key_file_load_from_file(kf, entry_path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // Two layers of escaping come off in turn. For "/opt/\\$HOME" in the file, the key-file reader
    // gives "/opt/\$HOME", and the shell parser then drops the quotes and the last backslash,
    // leaving /opt/$HOME.
    gchar* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    gchar** argv = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
      for (gchar** a = argv; *a; ++a) {
        // The search below resumes one place after the sign it kept, so that sign is not paired
        // with the next: "%%%%" shrinks to "%%%", then to "%%", and stays there.
        std::string s = *a;
        // "%%" is the one field code we write: a literal percent sign.
        for (std::size_t i = s.find("%%"); i != std::string::npos; i = s.find("%%", i + 1)) s.erase(i, 1);
        out.push_back(s);
      }
      g_strfreev(argv);
    }
    g_free(exec);
  }
  g_key_file_free(kf);
  return out;
}

struct EntryCase {
  const char* name;
  std::vector<std::string> argv;
  std::string exec_line;  // as written in the file
};
// GoogleTest picks this up to print a row by its name in failure messages, in place of the raw
// bytes of the struct.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class AutostartEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(AutostartEntry, ExecLineIsQuotedAndReadsBackAsTheSameArguments) {
  fake::TempDir dir;
  const std::string text = platform::autostart::entry_text("Nemla Operator", GetParam().argv);
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Nemla Operator\n"
            "Exec=" +
                GetParam().exec_line +
                "\n"
                "Terminal=false\n"
                "X-GNOME-Autostart-enabled=true\n");
  write_file(dir.sub("e.desktop"), text);
  EXPECT_EQ(exec_as_started(dir.sub("e.desktop")), GetParam().argv);
}

// The quoted lines are raw strings, so the backslashes stand in the file as they do here. A
// backslash in a path becomes four: doubled inside the quotes, then doubled again as a key-file
// string. A double quote, dollar or backtick gets one backslash in the first step and so two in
// the file. A percent sign is doubled but needs no quotes.
INSTANTIATE_TEST_SUITE_P(
    Table, AutostartEntry,
    ::testing::Values(
        EntryCase{"plain", {"/usr/bin/nemla-operator"}, "/usr/bin/nemla-operator"},
        EntryCase{"space", {"/opt/Nemla Operator/nemla"}, R"("/opt/Nemla Operator/nemla")"},
        EntryCase{"double_quote", {R"(/opt/my "app"/nemla)"}, R"("/opt/my \\"app\\"/nemla")"},
        EntryCase{"single_quote", {"/home/o'neil/nemla"}, R"("/home/o'neil/nemla")"},
        EntryCase{"backslash", {R"(/opt/a\b/nemla)"}, R"("/opt/a\\\\b/nemla")"},
        EntryCase{"dollar_and_backtick", {"/opt/$HOME/`id`/nemla"}, R"("/opt/\\$HOME/\\`id\\`/nemla")"},
        EntryCase{"shell_characters", {"/opt/a;b&c|d>e<f*?#~()/nemla"}, R"("/opt/a;b&c|d>e<f*?#~()/nemla")"},
        EntryCase{"percent", {"/opt/100%/nemla"}, "/opt/100%%/nemla"},
        EntryCase{"tab", {"/opt/a\tb/nemla"}, R"("/opt/a\tb/nemla")"},
        EntryCase{"extra_args",
                  {"/usr/bin/nemla", "--hidden", "two words"},
                  R"(/usr/bin/nemla --hidden "two words")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutostartEntryText, NameIsEscapedAsAString) {
  const std::string text = platform::autostart::entry_text(" Back\\slash\nName", {"/p"});
  // The leading space must become \s, since a key-file reader skips blanks after the equals sign,
  // and the line break must become \n, since a real one would end the value.
  EXPECT_NE(text.find("Name=\\sBack\\\\slash\\nName\n"), std::string::npos) << text;
}

class AutostartService : public ::testing::Test {
 protected:
  // The order of these members matters: the folder exists before the variable points at it, and
  // the variable is set before the service is made. Destruction runs backwards, so the variable is
  // restored before the folder goes.
  fake::TempDir config_home;
  fake::ScopedEnv env{"XDG_CONFIG_HOME", config_home.path().c_str()};
  fake::FakeApp app;
  std::unique_ptr<platform::Service> service = platform::make_autostart_service({});
  fake::Operations ops{*service};
  // The file name comes from the identifier that FakeApp puts in its configuration; change the two
  // together.
  std::string entry = config_home.path() + "/autostart/chat.nemla.operator.test.desktop";

  bool is_enabled() {
    auto r = ops.call(app, "autostart.is_enabled");
    EXPECT_TRUE(r.ok());
    // A failed call has already been recorded as a test failure above; here it counts as false, so
    // no missing value is read.
    return r.ok() && r->is_boolean() && r->get<bool>();
  }
};

TEST_F(AutostartService, EnableWritesTheEntryForThisProgramAndDisableRemovesIt) {
  EXPECT_EQ(service->name(), "autostart");
  ASSERT_TRUE(service->start(app).ok());
  EXPECT_FALSE(is_enabled());

  auto enabled = ops.call(app, "autostart.enable");
  ASSERT_TRUE(enabled.ok()) << enabled.error().message;
  EXPECT_EQ(*enabled, Json(nullptr));
  // The entry must name the running test program, whose path depends on the build, so the expected
  // text is built at run time.
  auto self = platform::autostart::program_path();
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(read_file(entry), platform::autostart::entry_text("Nemla Operator", {*self}));
  EXPECT_EQ(exec_as_started(entry), std::vector<std::string>{*self});
  EXPECT_TRUE(is_enabled());

  // Enabling again rewrites the same entry; nothing is left beside it.
  ASSERT_TRUE(ops.call(app, "autostart.enable").ok());
  int files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(config_home.path() + "/autostart"))
    ++files;
  EXPECT_EQ(files, 1);

  ASSERT_TRUE(ops.call(app, "autostart.disable").ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(is_enabled());
  EXPECT_TRUE(ops.call(app, "autostart.disable").ok()) << "disabling twice is not an error";
}

TEST_F(AutostartService, ExtraArgumentsFollowTheProgram) {
  // The arguments are given when a service is made, so this test needs a second one. "a b" must
  // come back as a single argument.
  auto with_args = platform::make_autostart_service({"--in-tray", "a b"});
  fake::Operations extra(*with_args);
  ASSERT_TRUE(extra.call(app, "autostart.enable").ok());
  auto self = platform::autostart::program_path();
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(exec_as_started(entry), (std::vector<std::string>{*self, "--in-tray", "a b"}));
}

struct StateCase {
  const char* name;
  const char* content;  // null: no file
  bool enabled;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// AutostartService is already a Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class AutostartState : public AutostartService, public ::testing::WithParamInterface<StateCase> {};

TEST_P(AutostartState, IsEnabledReadsTheEntry) {
  // A null content leaves out the folder too, so that row also covers a configuration without an
  // autostart folder.
  if (GetParam().content) {
    std::filesystem::create_directories(config_home.path() + "/autostart");
    write_file(entry, GetParam().content);
  }
  EXPECT_EQ(is_enabled(), GetParam().enabled);
}

// Either of two keys switches an entry off: Hidden=true or X-GNOME-Autostart-enabled=false. With
// neither present it counts as on, and a file that is no key file counts as off.
INSTANTIATE_TEST_SUITE_P(
    Table, AutostartState,
    ::testing::Values(
        StateCase{"no_entry", nullptr, false},
        StateCase{"plain_entry", "[Desktop Entry]\nType=Application\nName=N\nExec=/p\n", true},
        StateCase{"hidden", "[Desktop Entry]\nType=Application\nName=N\nExec=/p\nHidden=true\n", false},
        StateCase{"hidden_false", "[Desktop Entry]\nType=Application\nName=N\nExec=/p\nHidden=false\n", true},
        StateCase{"switched_off_in_session_settings",
                  "[Desktop Entry]\nType=Application\nName=N\nExec=/p\nX-GNOME-Autostart-enabled=false\n",
                  false},
        StateCase{"not_an_entry", "garbage without a group\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AutostartService, EnableOverwritesAHiddenEntry) {
  std::filesystem::create_directories(config_home.path() + "/autostart");
  write_file(entry, "[Desktop Entry]\nType=Application\nName=N\nExec=/p\nHidden=true\n");
  // Makes sure the entry really starts out disabled; otherwise the last check would pass without
  // enable doing anything.
  ASSERT_FALSE(is_enabled());
  ASSERT_TRUE(ops.call(app, "autostart.enable").ok());
  EXPECT_TRUE(is_enabled());
}

TEST_F(AutostartService, AFailedWriteReportsAnErrorAndLeavesNoFile) {
  // A file where the autostart folder should be: the entry cannot be written.
  write_file(config_home.path() + "/autostart", "not a folder");
  auto r = ops.call(app, "autostart.enable");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(read_file(config_home.path() + "/autostart"), "not a folder");
}

TEST(AutostartPlace, DefaultsToTheHomeConfigFolder) {
  fake::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  fake::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(platform::autostart::autostart_dir(), "/home/someone/.config/autostart");
  // Covers the first ScopedEnv for the same variable. Locals end in reverse order, so each puts
  // back the value it found.
  fake::ScopedEnv relative("XDG_CONFIG_HOME", "relative/dir");
  EXPECT_EQ(platform::autostart::autostart_dir(), "/home/someone/.config/autostart")
      << "a relative value is ignored";
}

// The identifier becomes a file name, so one that is empty, a dot name or holds a slash must give
// an error and no path.
TEST(AutostartPlace, AnIdentifierThatIsNotAFileNameIsRefused) {
  for (std::string id : {"", ".", "..", "../evil", "a/b"}) {
    EXPECT_FALSE(platform::autostart::entry_path(id).ok()) << id;
  }
}

TEST(AutostartWrite, ReplacesTheWholeFile) {
  fake::TempDir dir;
  // The old text is longer than the new one, so writing over it without cutting the file would
  // leave a tail behind.
  write_file(dir.sub("f.desktop"), "a much longer old content that must not survive in any part");
  ASSERT_TRUE(platform::autostart::write_atomically(dir.sub("f.desktop"), "new").ok());
  EXPECT_EQ(read_file(dir.sub("f.desktop")), "new");
  struct stat st {};
  ASSERT_EQ(::stat(dir.sub("f.desktop").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
