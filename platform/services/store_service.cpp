/*
 * Answers the page's store calls by turning JSON arguments into work on loaded stores. A page
 * first loads a file by name and gets a rid; the data calls then pass that rid, which is looked up
 * under the service lock and yields a shared pointer to the store. The work itself runs under the
 * store's own lock. Calls that change data then schedule an automatic save, while an explicit save
 * or reload first cancels the pending one.
 */
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/services.h"
#include "store.h"
#include "store_autosave.h"
#include "store_file.h"
#include "store_resource.h"

namespace platform {
namespace {

using store::StoreResource;
using Millis = std::chrono::milliseconds;
using SyncOp = std::function<Result<Json>(App&, const Json& args)>;

constexpr Millis kDefaultAutoSave{100};

// A missing or wrongly typed argument becomes an error result that names it, which callers pass on
// unchanged.
Result<std::string> string_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string())
    return make_error(std::string("\"") + name + "\" must be a string");
  return it->get<std::string>();
}

// autoSave: absent or true → the default pause; false → off; a number → that many ms.
Result<std::optional<Millis>> auto_save_arg(const Json& args) {
  auto it = args.find("autoSave");
  if (it == args.end() || it->is_null()) return std::optional<Millis>(kDefaultAutoSave);
  // An empty optional inside a successful result means "off"; it is not an error.
  if (it->is_boolean()) return it->get<bool>() ? std::optional<Millis>(kDefaultAutoSave) : std::nullopt;
  if (it->is_number()) {
    double ms = it->get<double>();
    // Checked before the cast below, because converting NaN, infinity or a huge double to an
    // integer is undefined. One day is 86400000 ms and still allowed. The cast drops fractions, so
    // 250.9 becomes 250, and 0 stays a delay of zero instead of turning saving off.
    if (!std::isfinite(ms) || ms < 0 || ms > 24.0 * 3600 * 1000)
      return make_error("\"autoSave\" must be a boolean or a delay in milliseconds (0 to one day)");
    return std::optional<Millis>(Millis(static_cast<long long>(ms)));
  }
  return make_error("\"autoSave\" must be a boolean or a delay in milliseconds");
}

class StoreServiceImpl final : public StoreService {
 public:
  std::string name() const override { return "store"; }
  // Only the one running instance gets here (a later start has handed over and
  // ended), so no write of another process can be in flight.
  Status start(App& app) override {
    store::remove_stale_temps(app.data_dir());
    return {};
  }
  void flush() override { saver_.flush(); }

  void register_operations(std::function<void(std::string, OperationHandler)> add) override {
    // Wraps a function that returns its result into a handler that answers through `respond`, so
    // the operations below need no error plumbing of their own.
    auto op = [&](const char* name, SyncOp fn) {
      add(name, [fn = std::move(fn)](App& app, const CommandRequest& req, const Responder& respond) {
        try {
          // Arguments that are not an object are replaced by an empty one, so a missing name and a
          // missing argument object give the same error.
          respond(fn(app, req.args.is_object() ? req.args : Json::object()));
        } catch (const std::exception& e) {
          // Exceptions, such as those the JSON library throws on a type mismatch, become an error
          // answer instead of leaving the handler.
          respond(make_error(std::string("store: ") + e.what()));
        }
      });
    };
    op("store.load", [this](App& app, const Json& a) { return load(app, a); });
    op("store.get_store", [this](App&, const Json& a) { return get_store(a); });
    op("store.get", [this](App&, const Json& a) { return get(a); });
    op("store.set", [this](App&, const Json& a) { return set(a); });
    op("store.has", [this](App&, const Json& a) { return has(a); });
    op("store.delete", [this](App&, const Json& a) { return erase(a); });
    op("store.clear", [this](App&, const Json& a) { return clear(a); });
    // Does the same as clear: a store here holds its data and no default values to return to.
    op("store.reset", [this](App&, const Json& a) { return clear(a); });
    op("store.keys", [this](App&, const Json& a) { return listing(a, Listing::Keys); });
    op("store.values", [this](App&, const Json& a) { return listing(a, Listing::Values); });
    op("store.entries", [this](App&, const Json& a) { return listing(a, Listing::Entries); });
    op("store.length", [this](App&, const Json& a) { return length(a); });
    op("store.reload", [this](App&, const Json& a) { return reload(a); });
    op("store.save", [this](App&, const Json& a) { return save(a); });
  }

 private:
  enum class Listing { Keys, Values, Entries };

  Result<Json> load(App& app, const Json& args) {
    auto name = string_arg(args, "path");
    if (!name) return name.error();
    if (auto s = store::validate_store_name(*name); !s) return s.error();
    auto auto_save = auto_save_arg(args);
    if (!auto_save) return auto_save.error();

    // Held until the new store is in both maps, file reading included. Otherwise two loads of one
    // name could each create a store, and the two would overwrite each other's file.
    std::lock_guard<std::mutex> lock(mu_);
    // A repeated load shares the store already in memory: the file is not read again, the autoSave
    // given this time has no effect, and the answer has no "setAside".
    if (auto it = by_name_.find(*name); it != by_name_.end()) return Json{{"rid", it->second}};
    std::string dir = app.data_dir();
    if (auto s = store::ensure_dir(dir); !s) return s.error();
    std::string path = dir + "/" + *name;
    auto loaded = store::load_store_file(path);
    if (!loaded) return loaded.error();
    store::report_load(path, *loaded);
    int rid = next_rid_++;
    // Moves out just the data; `set_aside` in the same result is still needed for the answer
    // below.
    by_rid_[rid] = std::make_shared<StoreResource>(rid, path, *auto_save, std::move(loaded->data));
    by_name_[*name] = rid;
    // Told once, to the first load: the page lets the operator know why the
    // saved settings are gone.
    return Json{{"rid", rid}, {"setAside", loaded->set_aside.has_value()}};
  }

  Result<Json> get_store(const Json& args) {
    auto name = string_arg(args, "path");
    if (!name) return name.error();
    std::lock_guard<std::mutex> lock(mu_);
    auto it = by_name_.find(*name);
    // A valid name that is not loaded answers null, not an error, so a page can ask without
    // loading.
    if (it == by_name_.end()) return Json(nullptr);
    return Json{{"rid", it->second}};
  }

  // Finds the store for "rid". The shared pointer stays valid after the lock is released, so
  // callers work on the store without holding up calls for other stores.
  Result<std::shared_ptr<StoreResource>> resource(const Json& args) {
    auto it = args.find("rid");
    if (it == args.end() || !it->is_number_integer()) return make_error("\"rid\" must be an integer");
    // JSON integers can have 64 bits, and get<int>() would cut them silently: 4294967297 would
    // become 1 and reach the wrong store. Unsigned values are compared as unsigned, since the
    // largest ones would turn negative when read as signed.
    if (it->is_number_unsigned() ? it->get<unsigned long long>() > INT_MAX
                                 : (it->get<long long>() < 0 || it->get<long long>() > INT_MAX))
      return make_error("no store with rid " + it->dump() + " is loaded");
    std::lock_guard<std::mutex> lock(mu_);
    auto found = by_rid_.find(it->get<int>());
    if (found == by_rid_.end()) return make_error("no store with rid " + it->dump() + " is loaded");
    return found->second;
  }

  // Moves the store's automatic save to one pause after this change.
  void changed(const std::shared_ptr<StoreResource>& s) {
    if (!s->auto_save()) return;
    // The callback holds its own shared pointer, so the store lives until a pending save has run.
    // Nobody waits for that save, so a failure goes to standard error.
    saver_.schedule(s->rid(), *s->auto_save(), [s] {
      if (auto st = s->save(); !st)
        std::fprintf(stderr, "store: automatic save failed: %s\n", st.error().message.c_str());
    });
  }

  Result<Json> get(const Json& args) {
    auto s = resource(args);
    if (!s) return s.error();
    auto key = string_arg(args, "key");
    if (!key) return key.error();
    return (*s)->with_data([&](const Json& d) {
      auto it = d.find(*key);
      // "exists" tells a key that holds null from a key that is missing; "value" is null in both
      // cases.
      return it == d.end() ? Json{{"exists", false}, {"value", nullptr}}
                           : Json{{"exists", true}, {"value", *it}};
    });
  }

  Result<Json> set(const Json& args) {
    auto s = resource(args);
    if (!s) return s.error();
    auto key = string_arg(args, "key");
    if (!key) return key.error();
    // A missing "value" is stored as null. The check comes first because operator[] on a const
    // object must not be used with a key that is absent.
    Json value = args.contains("value") ? args["value"] : Json(nullptr);
    // A file larger than a load reads would be set aside at the next start, and
    // everything in it lost with it.
    if (auto st = (*s)->set(*key, std::move(value), store::kMaxStoreFileBytes); !st) return st.error();
    changed(*s);
    return Json(nullptr);
  }

  Result<Json> has(const Json& args) {
    auto s = resource(args);
    if (!s) return s.error();
    auto key = string_arg(args, "key");
    if (!key) return key.error();
    return Json((*s)->with_data([&](const Json& d) { return d.contains(*key); }));
  }

  Result<Json> erase(const Json& args) {
    auto s = resource(args);
    if (!s) return s.error();
    auto key = string_arg(args, "key");
    if (!key) return key.error();
    // Whether the key existed is found out in the same locked step that removes it. Removing a
    // missing key changes nothing and so schedules no save.
    bool existed = (*s)->with_data([&](Json& d) { return d.erase(*key) > 0; });
    if (existed) changed(*s);
    return Json(existed);
  }

  Result<Json> clear(const Json& args) {
    auto s = resource(args);
    if (!s) return s.error();
    bool had = (*s)->with_data([](Json& d) {
      bool any = !d.empty();
      // A fresh object, not null, so the data keeps the type that the store file must have.
      d = Json::object();
      return any;
    });
    if (had) changed(*s);
    return Json(nullptr);
  }

  Result<Json> listing(const Json& args, Listing what) {
    auto s = resource(args);
    if (!s) return s.error();
    return (*s)->with_data([&](const Json& d) {
      Json out = Json::array();
      // The object iterates in key order, so keys, values and entries line up. For {"b":1,"a":2}
      // they are ["a","b"], [2,1] and [["a",2],["b",1]].
      for (auto it = d.begin(); it != d.end(); ++it) {
        if (what == Listing::Keys) out.push_back(it.key());
        if (what == Listing::Values) out.push_back(it.value());
        if (what == Listing::Entries) out.push_back(Json::array({it.key(), it.value()}));
      }
      return out;
    });
  }

  Result<Json> length(const Json& args) {
    auto s = resource(args);
    if (!s) return s.error();
    return Json((*s)->with_data([](const Json& d) { return d.size(); }));
  }

  Result<Json> reload(const Json& args) {
    auto s = resource(args);
    if (!s) return s.error();
    // Done first, because a pending automatic save could write the data in memory over the file
    // that is about to be read.
    saver_.cancel((*s)->rid());
    if (auto st = (*s)->reload(); !st) return st.error();
    return Json(nullptr);
  }

  Result<Json> save(const Json& args) {
    auto s = resource(args);
    if (!s) return s.error();
    // The save below covers the changes the pending one was waiting to write.
    saver_.cancel((*s)->rid());
    if (auto st = (*s)->save(); !st) return st.error();
    return Json(nullptr);
  }

  // Released before a store's own lock is taken, so the two are not held together here.
  std::mutex mu_;  // guards the maps below
  std::map<int, std::shared_ptr<StoreResource>> by_rid_;
  std::map<std::string, int> by_name_;
  int next_rid_ = 1;
  store::AutoSaver saver_;  // last member: gone first, writing what is pending
};

}  // namespace

std::unique_ptr<Service> make_store_service() { return std::make_unique<StoreServiceImpl>(); }

}  // namespace platform
