/*
 * Exercises a key-value store that is driven by named operations with JSON arguments and keeps
 * each store as one JSON file in the app's data folder. Loading a path answers a rid, which later
 * calls pass back; changes live in memory until an explicit save, an automatic one after a pause,
 * a flush or the end of the service writes them. Fixture tests share one started service per test,
 * while the lifetime and hostile-file tests build their own, so that they can plant files first or
 * look at the disk after the service is gone. The remaining tests call the file layer directly:
 * loading with damaged files set aside, atomic writing and UTF-8 repair.
 */
#include "store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ipc.h"

#include "fake_app.h"
#include "platform/services.h"
#include "store_file.h"
#include "test_files.h"

namespace {

using test_files::read_file;
using test_files::write_file;
using test_files::folder_names;

using platform::Json;
namespace fs = std::filesystem;

// Waits for something another thread does (no speed is asserted: the bound is
// only there so that a broken build fails instead of hanging).
bool eventually(const std::function<bool()>& cond) {
  // 2000 rounds of 5 ms make about 10 s. The check after the loop gives the last sleep its chance.
  for (int i = 0; i < 2000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

class Store : public ::testing::Test {
 protected:
  // Runs after the members below are initialised. EXPECT is used because the ASSERT macros return
  // from the function, which a constructor does not allow.
  Store() { EXPECT_TRUE(service->start(app).ok()); }

  // For calls that must succeed. A failure is recorded with the operation's name and a null value
  // is returned in place of the answer.
  Json call(const std::string& op, Json args) {
    auto r = ops.call(app, op, std::move(args));
    EXPECT_TRUE(r.ok()) << op << ": " << (r.ok() ? "" : r.error().message);
    return r.ok() ? *r : Json();
  }
  // The reverse of call. An unexpected success returns an empty text, so a caller that searches
  // the message for a word fails as well.
  std::string error_of(const std::string& op, Json args) {
    auto r = ops.call(app, op, std::move(args));
    EXPECT_FALSE(r.ok()) << op << " " << args.dump() << " answered " << (r.ok() ? r->dump() : "");
    return r.ok() ? std::string() : r.error().message;
  }
  // autoSave is passed as JSON because it may be a switch or a number: true saves after the
  // default pause, false never saves by itself, and a number is the pause in milliseconds.
  int load(const std::string& name, Json auto_save = true) {
    return call("store.load", {{"path", name}, {"autoSave", auto_save}})["rid"].get<int>();
  }
  std::string file(const std::string& name) const { return app.data_dir() + "/" + name; }
  Json on_disk(const std::string& name) const { return Json::parse(read_file(file(name))); }

  // The order matters at the end: members go in reverse, so the service writes its pending saves
  // while the app whose data folder it uses still exists.
  fake::FakeApp app;
  std::unique_ptr<platform::Service> service = platform::make_store_service();
  fake::Operations ops{*service};
};

TEST_F(Store, OffersEveryOperation) {
  for (const char* op : {"store.load", "store.get_store", "store.get", "store.set", "store.has",
                         "store.delete", "store.clear", "store.reset", "store.keys", "store.values",
                         "store.entries", "store.length", "store.reload", "store.save"})
    EXPECT_TRUE(ops.has(op)) << op;
  EXPECT_EQ(service->name(), "store");
}

TEST_F(Store, KeepsValuesAndAnswersEachOperation) {
  int rid = load("credentials.json", false);
  Json creds = {{"apiUrl", "https://x"}, {"token", "nmsec1:abc"}, {"siteId", 7}};
  EXPECT_EQ(call("store.set", {{"rid", rid}, {"key", "credentials"}, {"value", creds}}), Json(nullptr));
  call("store.set", {{"rid", rid}, {"key", "settings"}, {"value", {{"theme", "dark"}}}});

  // `exists` tells a missing key from a stored null, since the value reads as null in both cases.
  EXPECT_EQ(call("store.get", {{"rid", rid}, {"key", "credentials"}}),
            (Json{{"exists", true}, {"value", creds}}));
  EXPECT_EQ(call("store.get", {{"rid", rid}, {"key", "nothing"}}),
            (Json{{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(call("store.has", {{"rid", rid}, {"key", "settings"}}), Json(true));
  EXPECT_EQ(call("store.has", {{"rid", rid}, {"key", "nothing"}}), Json(false));
  // Keys, values and entries come in the same order, so a position in one list can be matched with
  // the same position in the others.
  EXPECT_EQ(call("store.keys", {{"rid", rid}}), Json::array({"credentials", "settings"}));
  EXPECT_EQ(call("store.values", {{"rid", rid}}), Json::array({creds, {{"theme", "dark"}}}));
  EXPECT_EQ(
      call("store.entries", {{"rid", rid}}),
      Json::array({Json::array({"credentials", creds}), Json::array({"settings", {{"theme", "dark"}}})}));
  EXPECT_EQ(call("store.length", {{"rid", rid}}), Json(2));

  // The answer says whether there was something to delete, so repeating the call succeeds with
  // false and is no error.
  EXPECT_EQ(call("store.delete", {{"rid", rid}, {"key", "credentials"}}), Json(true));
  EXPECT_EQ(call("store.delete", {{"rid", rid}, {"key", "credentials"}}), Json(false));
  EXPECT_EQ(call("store.length", {{"rid", rid}}), Json(1));
  call("store.clear", {{"rid", rid}});
  EXPECT_EQ(call("store.length", {{"rid", rid}}), Json(0));
  call("store.set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  // Nothing was saved and no other contents were given at load, so reset ends with an empty store
  // here.
  call("store.reset", {{"rid", rid}});
  EXPECT_EQ(call("store.keys", {{"rid", rid}}), Json::array());
}

TEST_F(Store, LoadingTheSamePathTwiceGivesTheSameStore) {
  // Looking a store up does not load it: a path that is not loaded yet answers null.
  EXPECT_EQ(call("store.get_store", {{"path", "credentials.json"}}), Json(nullptr));
  int rid = load("credentials.json");
  // A different autoSave does not make a second store. Two stores on one file would overwrite each
  // other's saves.
  EXPECT_EQ(load("credentials.json", false), rid);
  EXPECT_EQ(call("store.get_store", {{"path", "credentials.json"}}), (Json{{"rid", rid}}));
  EXPECT_NE(load("other.json"), rid);
}

TEST_F(Store, RefusesPathsThatAreNotBareFileNames) {
  fake::TempDir outside;
  // Names a folder that really exists, so a store that followed the path could leave a file there,
  // and the emptiness check below would find it.
  std::string escape = "../" + fs::path(outside.path()).filename().string() + "/x.json";
  // Beside separators and parent steps, this covers the empty name, hidden files, a backslash, a
  // double dot inside a name and a control character.
  for (std::string name :
       {std::string(""), std::string("../credentials.json"), std::string(".."), std::string("a/b.json"),
        std::string("/etc/passwd"), std::string(".hidden.json"), std::string("a\\b.json"),
        std::string("x..json"), std::string("bad\nname"), escape}) {
    auto msg = error_of("store.load", {{"path", name}, {"autoSave", true}});
    EXPECT_NE(msg.find("invalid store path"), std::string::npos) << name << ": " << msg;
  }
  // The refusal has to come before anything is created, in the data folder as well as outside it.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(fs::is_empty(app.data_dir()));
  // The message has to name the argument at fault, whether it is missing, of the wrong type or out
  // of range.
  EXPECT_NE(error_of("store.load", {{"autoSave", true}}).find("path"), std::string::npos);
  EXPECT_NE(error_of("store.load", {{"path", "a.json"}, {"autoSave", "soon"}}).find("autoSave"),
            std::string::npos);
  EXPECT_NE(error_of("store.load", {{"path", "a.json"}, {"autoSave", -5}}).find("autoSave"),
            std::string::npos);
}

TEST_F(Store, RefusesUnknownResourcesAndBadArguments) {
  int rid = load("credentials.json");
  // No store was given this number. The text "1" in the next check is not converted to a number
  // but refused for its type.
  EXPECT_NE(error_of("store.get", {{"rid", rid + 100}, {"key", "x"}}).find("rid"), std::string::npos);
  EXPECT_NE(error_of("store.get", {{"rid", "1"}, {"key", "x"}}).find("rid"), std::string::npos);
  EXPECT_NE(error_of("store.set", {{"rid", rid}, {"value", 1}}).find("key"), std::string::npos);
  EXPECT_NE(error_of("store.keys", Json::object()).find("rid"), std::string::npos);
}

TEST_F(Store, SaveWritesAPrivateFileAtomically) {
  int rid = load("credentials.json", false);
  call("store.set", {{"rid", rid}, {"key", "settings"}, {"value", {{"language", "ru"}}}});
  EXPECT_FALSE(fs::exists(file("credentials.json")));  // nothing written without a save
  call("store.save", {{"rid", rid}});
  EXPECT_EQ(on_disk("credentials.json"), (Json{{"settings", {{"language", "ru"}}}}));
  struct stat st {};
  ASSERT_EQ(::stat(file("credentials.json").c_str(), &st), 0);
  // Only the owner may read the file, as the stored credentials can hold tokens.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(folder_names(app.data_dir()), std::vector<std::string>{"credentials.json"});  // no temporary left
}

// The file holds compact JSON, so a value takes no more room on disk than in the call.
TEST_F(Store, SavesCompactJson) {
  int rid = load("credentials.json", false);
  call("store.set", {{"rid", rid}, {"key", "settings"}, {"value", {{"theme", "dark"}, {"list", {1, 2}}}}});
  call("store.save", {{"rid", rid}});
  // Keys come out sorted, not in the order they were set, and one line break ends the file. The
  // size sums in the next test count that byte.
  EXPECT_EQ(read_file(file("credentials.json")), "{\"settings\":{\"list\":[1,2],\"theme\":\"dark\"}}\n");
}

// A change after which the file would be larger than a load reads is refused: the next
// start would set the whole file aside. What was stored before stays as it was.
TEST_F(Store, RefusesAChangeThatWouldMakeTheFileLargerThanALoadReads) {
  constexpr std::size_t limit = platform::store::kMaxStoreFileBytes;
  int rid = load("credentials.json", false);
  call("store.set", {{"rid", rid}, {"key", "settings"}, {"value", {{"theme", "dark"}}}});
  call("store.save", {{"rid", rid}});
  // The saved file is measured instead of assumed, so the sum below follows the real format.
  const std::string saved = read_file(file("credentials.json"));
  // {"settings":{"theme":"dark"},"v":"…"} and a line break: the room left for the text.
  const std::size_t room = limit - (saved.size() + std::string(",\"v\":\"\"").size());
  // The accepted case has to come last: it fills the file to the limit, and the refused ones check
  // that "v" does not exist yet.
  struct Case {
    const char* name;
    const char* key;
    std::size_t length;
    bool accepted;
  } cases[] = {
      {"one byte too many for a new key", "v", room + 1, false},
      {"one byte too many in place of a stored value", "settings", limit, false},
      {"exactly as large as a load reads", "v", room, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes past the call helper, because failing is the right outcome for two of the cases.
    auto r = ops.call(app, "store.set", {{"rid", rid}, {"key", c.key}, {"value", std::string(c.length, 'x')}});
    EXPECT_EQ(r.ok(), c.accepted) << (r.ok() ? "" : r.error().message);
    if (c.accepted) continue;
    EXPECT_NE(r.error().message.find("too large"), std::string::npos) << r.error().message;
    // A refused change must leave memory untouched too, or the next save would write what was just
    // refused.
    EXPECT_EQ(call("store.get", {{"rid", rid}, {"key", "settings"}})["value"], (Json{{"theme", "dark"}}));
    EXPECT_EQ(call("store.has", {{"rid", rid}, {"key", "v"}}), Json(false));
  }
  call("store.save", {{"rid", rid}});
  // The limit is inclusive: a file of exactly this size is saved here and read back whole below.
  EXPECT_EQ(fs::file_size(file("credentials.json")), limit);
  // The next start reads it whole.
  auto loaded = platform::store::load_store_file(file("credentials.json"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_FALSE(loaded->set_aside.has_value());
  EXPECT_EQ(loaded->data["settings"], (Json{{"theme", "dark"}}));
  EXPECT_EQ(loaded->data["v"].get_ref<const std::string&>().size(), room);
}

TEST_F(Store, ReadsWhatAnEarlierRunSaved) {
  // The fixture's service is already running at this point, so the file is read by the load and
  // not at the start.
  write_file(file("credentials.json"), R"({"credentials": {"siteId": 3}, "settings": {"theme": "dark"}})");
  int rid = load("credentials.json");
  EXPECT_EQ(call("store.get", {{"rid", rid}, {"key", "credentials"}})["value"], (Json{{"siteId", 3}}));
  EXPECT_EQ(call("store.length", {{"rid", rid}}), Json(2));
}

// A damaged file is never overwritten silently: it is kept under another name.
TEST_F(Store, SetsADamagedFileAsideAndStartsEmpty) {
  // In turn: JSON cut short, valid JSON that is not an object, binary data and an empty file. The
  // length 9 is given because the leading zero byte would otherwise end the text at once.
  for (std::string damaged : {std::string("{\"credentials\": {\"tok"), std::string("[1, 2, 3]"),
                              std::string("\x00\x01garbage", 9), std::string("")}) {
    // Each round has an app of its own, so its data folder holds nothing but this round's file.
    fake::FakeApp fresh;
    auto svc = platform::make_store_service();
    fake::Operations fresh_ops(*svc);
    std::string path = fresh.data_dir() + "/credentials.json";
    write_file(path, damaged);
    auto r = fresh_ops.call(fresh, "store.load", {{"path", "credentials.json"}, {"autoSave", false}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    int rid = (*r)["rid"];
    EXPECT_EQ(*fresh_ops.call(fresh, "store.length", {{"rid", rid}}), Json(0));
    auto names = folder_names(fresh.data_dir());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("credentials.json.corrupt-")) << names[0];
    // The copy has the same bytes as the damaged file, so whatever is left in it can still be
    // recovered by hand.
    EXPECT_EQ(read_file(fresh.data_dir() + "/" + names[0]), damaged);

    // A save after the damage goes to the original name and must leave the copy alone, which the
    // last check of the round confirms.
    fresh_ops.call(fresh, "store.set", {{"rid", rid}, {"key", "a"}, {"value", 1}});
    ASSERT_TRUE(fresh_ops.call(fresh, "store.save", {{"rid", rid}}).ok());
    EXPECT_EQ(Json::parse(read_file(path)), (Json{{"a", 1}}));
    EXPECT_EQ(read_file(fresh.data_dir() + "/" + names[0]), damaged);
  }
}

TEST_F(Store, ReloadReadsTheFileAgain) {
  int rid = load("prefs.json", false);
  // This change is in memory only. The reload replaces the whole contents instead of merging, so
  // the key is gone afterwards.
  call("store.set", {{"rid", rid}, {"key", "unsaved"}, {"value", true}});
  write_file(file("prefs.json"), R"({"from": "disk"})");
  call("store.reload", {{"rid", rid}});
  EXPECT_EQ(call("store.entries", {{"rid", rid}}), Json::array({Json::array({"from", "disk"})}));
}

TEST_F(Store, SavesByItselfShortlyAfterAChange) {
  int rid = load("credentials.json", true);
  call("store.set", {{"rid", rid}, {"key", "settings"}, {"value", {{"soundEnabled", false}}}});
  EXPECT_TRUE(eventually([&] {
    // The file does not exist until the first save, so that is asked first. Reading while the
    // service may be saving works because a save replaces the file in one step.
    return fs::exists(file("credentials.json")) &&
           on_disk("credentials.json") == Json{{"settings", {{"soundEnabled", false}}}};
  }));
  // A number sets a pause of its own, here 20 ms.
  int custom = load("custom.json", 20);
  call("store.set", {{"rid", custom}, {"key", "n"}, {"value", 5}});
  EXPECT_TRUE(eventually([&] {
    return fs::exists(file("custom.json")) && on_disk("custom.json") == Json{{"n", 5}};
  }));
}

TEST(StoreLifetime, PendingAutomaticSavesAreWrittenWhenTheServiceGoes) {
  fake::FakeApp app;
  {
    auto svc = platform::make_store_service();
    fake::Operations ops(*svc);
    // An hour's pause: only the flush at the end can write it.
    int slow = (*ops.call(app, "store.load", {{"path", "slow.json"}, {"autoSave", 3600000}}))["rid"];
    // The counterpart: the same change in a store without automatic saving must not be written at
    // the end.
    int manual = (*ops.call(app, "store.load", {{"path", "manual.json"}, {"autoSave", false}}))["rid"];
    ops.call(app, "store.set", {{"rid", slow}, {"key", "k"}, {"value", "v"}});
    ops.call(app, "store.set", {{"rid", manual}, {"key", "k"}, {"value", "v"}});
    // Shows that the change was still pending, so the file found after the block comes from the
    // destruction of the service.
    EXPECT_FALSE(fs::exists(app.data_dir() + "/slow.json"));
  }
  EXPECT_EQ(Json::parse(read_file(app.data_dir() + "/slow.json")), (Json{{"k", "v"}}));
  EXPECT_FALSE(fs::exists(app.data_dir() + "/manual.json"));  // without automatic saving, only save writes
}

TEST(StoreLifetime, FlushWritesPendingSavesAtOnce) {
  fake::FakeApp app;
  auto svc = platform::make_store_service();
  fake::Operations ops(*svc);
  int rid = (*ops.call(app, "store.load", {{"path", "c.json"}, {"autoSave", 3600000}}))["rid"];
  ops.call(app, "store.set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  // flush is reached through StoreService, not the general interface that make_store_service
  // returns. A cast to a reference throws if the type does not match, so a wrong service cannot go
  // unnoticed.
  dynamic_cast<platform::StoreService&>(*svc).flush();
  EXPECT_EQ(Json::parse(read_file(app.data_dir() + "/c.json")), (Json{{"k", 1}}));
}

TEST(StoreLifetime, ChangesFromManyThreadsAreAllKept) {
  fake::FakeApp app;
  {
    auto svc = platform::make_store_service();
    fake::Operations ops(*svc);
    // A pause of 0 makes saves due at once, so they run in among the changes from the threads.
    int rid = (*ops.call(app, "store.load", {{"path", "c.json"}, {"autoSave", 0}}))["rid"];
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        // Each thread writes 50 keys of its own, such as "7-49", so 8 threads give 400 different
        // keys and a lost change shows in the count.
        for (int i = 0; i < 50; ++i)
          ops.call(app, "store.set",
                   {{"rid", rid}, {"key", std::to_string(t) + "-" + std::to_string(i)}, {"value", i}});
      });
    for (auto& th : threads) th.join();
    EXPECT_EQ(*ops.call(app, "store.length", {{"rid", rid}}), Json(400));
  }
  // Read after the service is gone, so the last save has to hold the final state and not one from
  // halfway through.
  auto saved = Json::parse(read_file(app.data_dir() + "/c.json"));
  EXPECT_EQ(saved.size(), 400u);
  EXPECT_EQ(saved["7-49"], Json(49));
  // Many saves in a row must not leave a temporary behind either.
  EXPECT_EQ(folder_names(app.data_dir()), std::vector<std::string>{"c.json"});
}

TEST(StoreFile, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  fake::TempDir dir;
  std::string path = dir.sub("f.json");
  write_file(path, "old");
  ASSERT_TRUE(platform::store::write_file_atomically(path, "new content", 0600).ok());
  EXPECT_EQ(read_file(path), "new content");
  // The temporary lies beside the target while the write goes on, so a listing of the folder would
  // show one that was left.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f.json"});
  // A folder that is not there: an error, and nothing is written anywhere.
  EXPECT_FALSE(platform::store::write_file_atomically(dir.sub("missing/f.json"), "x", 0600).ok());
  EXPECT_EQ(read_file(path), "new content");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f.json"});
}


// Hostile store files: whatever stands at the store's path, loading gives an
// empty store and keeps what was there aside; nothing is read without bound.
TEST(StoreHostileFiles, EachIsSetAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  // Several of these would stop a careless loader before it could judge the contents: opening a
  // named pipe for reading waits for a writer, and deep nesting can use up the stack of a
  // recursive parser. The NUL case gives its length of 7, since the text would otherwise end at
  // the zero byte.
  const std::vector<Case> cases = {
      {"nested 100,000 deep",
       [](const std::string& p) { write_file(p, std::string(100000, '[') + std::string(100000, ']')); }},
      {"nested one level past the limit",
       [](const std::string& p) {
         const std::size_t n = platform::kMaxJsonNestingDepth;  // the object itself is one more level
         write_file(p, "{\"a\":" + std::string(n, '[') + std::string(n, ']') + "}");
       }},
      {"larger than a page call (sparse)",
       [](const std::string& p) {
         write_file(p, "{}");
         // Growing the file this way adds zeros without filling the disk, so the size limit is
         // tested cheaply.
         std::filesystem::resize_file(p, platform::kMaxPageCallBytes + 1);
       }},
      {"NUL bytes", [](const std::string& p) { write_file(p, std::string("{\"a\":\0}", 7)); }},
      {"a byte that is not UTF-8 outside any string", [](const std::string& p) { write_file(p, "{\"a\":1}\xff"); }},
      {"an array", [](const std::string& p) { write_file(p, "[1,2]"); }},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"a named pipe", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeApp app;
    auto svc = platform::make_store_service();
    fake::Operations ops(*svc);
    const std::string path = app.data_dir() + "/credentials.json";
    // The file is planted before the load, which is the moment the path is examined.
    c.make(path);
    auto r = ops.call(app, "store.load", {{"path", "credentials.json"}, {"autoSave", false}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The reply itself reports the loss, so a caller can tell an emptied store from a new one.
    EXPECT_EQ((*r)["setAside"], true);
    EXPECT_EQ(*ops.call(app, "store.length", {{"rid", (*r)["rid"]}}), Json(0));
    // One name means that the original was moved and not copied. For the folder and the pipe the
    // entry itself is renamed.
    auto names = folder_names(app.data_dir());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("credentials.json.corrupt-")) << names[0];

    // The store works on: a save writes a fresh file.
    ops.call(app, "store.set", {{"rid", (*r)["rid"]}, {"key", "a"}, {"value", 1}});
    ASSERT_TRUE(ops.call(app, "store.save", {{"rid", (*r)["rid"]}}).ok());
    EXPECT_EQ(Json::parse(read_file(path)), (Json{{"a", 1}}));
  }
}

TEST(StoreHostileFiles, TheDeepestAllowedNestingStillLoads) {
  fake::FakeApp app;
  auto svc = platform::make_store_service();
  fake::Operations ops(*svc);
  // The object counts as one level, so one array fewer than the limit reaches it exactly. Together
  // with the case one level past it, this pins the boundary from both sides.
  const std::size_t n = platform::kMaxJsonNestingDepth - 1;
  write_file(app.data_dir() + "/s.json", "{\"a\":" + std::string(n, '[') + std::string(n, ']') + "}");
  // autoSave is left out here, so the argument is optional.
  auto r = ops.call(app, "store.load", {{"path", "s.json"}});
  ASSERT_TRUE(r.ok());
  // false means that a file was read and kept in place.
  EXPECT_EQ((*r)["setAside"], false);
  EXPECT_EQ(*ops.call(app, "store.has", {{"rid", (*r)["rid"]}, {"key", "a"}}), Json(true));
}

const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// A count of zero or less gives an empty text.
std::string repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// One bad byte in a text is no reason to lose the whole file: a lead byte
// without its continuation, a surrogate, a code point above U+10FFFF.
TEST(StoreHostileFiles, BytesThatAreNotUtf8InsideTextsReadAsReplacementCharacters) {
  fake::FakeApp app;
  auto svc = platform::make_store_service();
  fake::Operations ops(*svc);
  // The literal is split after \xff because the "b" that follows would be read as another hex
  // digit of the escape.
  write_file(app.data_dir() + "/credentials.json",
             "{\"settings\":{\"theme\":\"dark\"},\"name\":\"a\xff" "b\xc3(\xed\xa0\x80\xf4\x90\x80\x80z\"}");
  auto r = ops.call(app, "store.load", {{"path", "credentials.json"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["setAside"], false);
  int rid = (*r)["rid"];
  // The damage is in another value, so this one must come through unchanged.
  EXPECT_EQ((*ops.call(app, "store.get", {{"rid", rid}, {"key", "settings"}}))["value"], (Json{{"theme", "dark"}}));
  // One replacement for 0xff and one for 0xc3, whose missing continuation leaves the "(" intact;
  // then three for the surrogate's bytes and four for those of the code point that is too high.
  EXPECT_EQ((*ops.call(app, "store.get", {{"rid", rid}, {"key", "name"}}))["value"],
            "a" + kReplacement + "b" + kReplacement + "(" + repeat(kReplacement, 3 + 4) + "z");
  EXPECT_EQ(folder_names(app.data_dir()), std::vector<std::string>{"credentials.json"});
}

TEST(StoreUtf8, WellFormedTextIsLeftAloneAndEachBadByteBecomesOneReplacement) {
  // The count goes by bytes, not by sequences: the E2 82 cut short at the end gives two
  // replacements, and an overlong form of two bytes gives two as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"ünï ✓ \xF0\x9F\x98\x80", "ünï ✓ \xF0\x9F\x98\x80"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong "/"
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong, three bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},         // cut short at the end
  };
  for (auto [in, want] : cases) {
    std::string text = in;
    // The text is repaired in place, and the result says whether anything changed.
    EXPECT_EQ(platform::store::repair_utf8(text), in != want) << in;
    EXPECT_EQ(text, want);
  }
}

TEST(StoreHostileFiles, OnlyTheNewestFewSetAsideCopiesAreKept) {
  fake::FakeApp app;
  const std::string path = app.data_dir() + "/credentials.json";
  std::vector<std::string> asides;
  // The rounds follow each other closely, so the names of the copies have to differ even then, or
  // a newer one would replace an older one.
  for (int i = 0; i < 5; ++i) {
    write_file(path, "damaged " + std::to_string(i));
    // Calls the file layer directly, as a service would keep the store loaded and not read the
    // file a second time.
    auto loaded = platform::store::load_store_file(path);
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(loaded->set_aside);
    asides.push_back(*loaded->set_aside);
  }
  std::vector<std::string> kept;
  for (const auto& name : folder_names(app.data_dir())) kept.push_back(read_file(app.data_dir() + "/" + name));
  // Of the five copies, 0 and 1 are gone: the oldest make way for the newest.
  EXPECT_EQ(kept, (std::vector<std::string>{"damaged 2", "damaged 3", "damaged 4"}));
  // Ties the list above to the constant, so changing the number of kept copies stops the build
  // here.
  static_assert(platform::store::kKeptSetAsideCopies == 3);
}

// A kept copy is for looking at, not for signing in with: sealed secrets in it
// are blanked, everything else stays.
TEST(StoreHostileFiles, SealedSecretsInASetAsideCopyAreBlankedOut) {
  fake::FakeApp app;
  const std::string path = app.data_dir() + "/credentials.json";
  // The JSON is cut off in the middle of a key, so the secrets have to be found in the raw text;
  // there is no parsed value to go by.
  write_file(path, R"({"credentials":{"token":"nmsec1:AbC+/9==","apiKey":"nmsec1:xyz"},"settings":{"th)");
  auto loaded = platform::store::load_store_file(path);
  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(loaded->set_aside);
  // Each character after the prefix becomes one star, 8 for the first and 3 for the second, so the
  // copy keeps its length and the prefix still shows what stood there.
  EXPECT_EQ(read_file(*loaded->set_aside),
            R"({"credentials":{"token":"nmsec1:********","apiKey":"nmsec1:***"},"settings":{"th)");
}

TEST(StoreHostileFiles, TheLoadReplyTellsOfASetAsideOnlyOnce) {
  fake::FakeApp app;
  auto svc = platform::make_store_service();
  fake::Operations ops(*svc);
  write_file(app.data_dir() + "/credentials.json", "not json");
  auto first = ops.call(app, "store.load", {{"path", "credentials.json"}});
  auto again = ops.call(app, "store.load", {{"path", "credentials.json"}});
  ASSERT_TRUE(first.ok() && again.ok());
  EXPECT_EQ((*first)["setAside"], true);
  // Null and not false: this load read no file, so it has nothing to say about one.
  EXPECT_EQ((*again)["setAside"], nullptr) << "the same store, already loaded";
  EXPECT_EQ((*again)["rid"], (*first)["rid"]);
}

// Temporaries of writes that a crash cut short go at the next start.
TEST(StoreHostileFiles, TemporariesLeftByADeadProcessAreRemovedAtStart) {
  fake::FakeApp app;
  const std::string dir = app.data_dir();
  write_file(dir + "/credentials.json", R"({"a":1})");
  // What counts as a leftover is a hidden name that ends in ".tmp-" and six characters.
  // ".notes.tmp-short" has only five after the dash and "keep.tmp-Ab12Cd" lacks the leading dot,
  // so both stay.
  write_file(dir + "/.credentials.json.tmp-Ab12Cd", R"({"credentials":{"token":"nmsec1:x"}})");
  write_file(dir + "/.secret.key.tmp-XYZ123", "k");
  write_file(dir + "/.notes.tmp-short", "not one of ours");
  write_file(dir + "/keep.tmp-Ab12Cd", "not hidden: not one of ours");
  auto svc = platform::make_store_service();
  // The clearing belongs to start; no store has been loaded yet.
  ASSERT_TRUE(svc->start(app).ok());
  EXPECT_EQ(folder_names(dir),
            (std::vector<std::string>{".notes.tmp-short", "credentials.json", "keep.tmp-Ab12Cd"}));
}

TEST(StoreFile, AFailedWriteLeavesNoTemporary) {
  fake::TempDir dir;
  std::string path = dir.sub("f.json");
  std::filesystem::create_directory(path);  // the rename over a folder fails
  // Gives the folder contents, so that it cannot be replaced as an empty one might be.
  write_file(dir.sub("f.json/inside"), "x");
  // The failure comes at the last step, when the temporary has already been written, so the error
  // path has to remove it.
  EXPECT_FALSE(platform::store::write_file_atomically(path, "new", 0600).ok());
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"f.json"});
}

}  // namespace

TEST_F(Store, ARidBeyondTheIntegerRangeFindsNoStore) {
  int rid = load("credentials.json", false);
  // Gives the real store a value under the key asked for below, so a rid that was cut down to this
  // one would be answered instead of refused.
  call("store.set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  // 2^32 + rid would land on `rid` if it were cut to 32 bits.
  const long long wide = (1ll << 32) + rid;
  // The second number is the largest unsigned 64-bit value, which turns into -1 when read as
  // signed. All three are whole numbers, so the error has to be that no such store exists, not
  // that the type is wrong.
  for (Json bad : {Json(wide), Json(18446744073709551615ull), Json(-1)})
    EXPECT_NE(error_of("store.get", {{"rid", bad}, {"key", "k"}}).find("no store"), std::string::npos) << bad;
}
