/*
 * Offers the updater to the application as operations that check for a release, download it, and
 * install it with a restart. A handler takes what it needs from the request and configuration,
 * then leaves the slow part to a Workers thread. A check stores a PendingUpdate and answers its
 * rid; later calls look it up by that rid, download fills its verified file, and finish_install
 * uses that file up and posts the restart to the event loop. mu_ guards the table, each
 * PendingUpdate has its own lock for its download state, and stop_ aborts transfers. start() must
 * come before the operations, since it fills in an empty install target.
 */
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "minisign.h"
#include "platform/services.h"
#include "updater.h"
#include "updater_http.h"
#include "updater_manifest.h"
#include "updater_package.h"

namespace platform {
namespace {

using updater::Manifest;
using updater::Package;

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

// Threads of running calls; finished ones are joined when the next one starts,
// and all of them when the service goes.
class Workers {
 public:
  // A std::thread destroyed while still joinable ends the whole process, so the threads must be
  // joined before the list goes.
  ~Workers() { join_all(); }
  void spawn(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    reap();
    // Shared between the list entry and the thread. It is set after fn returns, so a thread that
    // reap() finds done has only its own exit left and the join there is short.
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::thread([fn = std::move(fn), done] {
                          fn();
                          done->store(true);
                        }),
                        done});
  }
  void join_all() {
    // The list is taken out under the lock and joined without it, so a long wait does not hold the
    // mutex. A second call finds an empty list, which lets both stop() and the destructors call
    // this.
    std::list<Entry> all;
    {
      std::lock_guard<std::mutex> lock(mu_);
      all.swap(threads_);
    }
    for (auto& e : all) e.thread.join();
  }

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // The caller must hold mu_; spawn() does. Threads still running are skipped, so starting a new
  // call does not wait for them.
  void reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex mu_;
  std::list<Entry> threads_;
};

std::string resolve_self() {
  char buf[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. On failure
  // the result is empty, which check_installable reports as the program's own file not being
  // found.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// One update found by a check, addressed by its rid.
struct PendingUpdate {
  std::string version;
  Package package;
  // Guards busy and verified. version and package are written by remember() before the object is
  // shared and only read afterwards, so they need no lock.
  std::mutex mu;
  // True while a download runs with the lock released; it stands in for the lock during that long
  // stretch.
  bool busy = false;
  std::optional<updater::PackageFile> verified;  // set once downloaded and checked
};

// What a worker needs of the configuration, copied on the event-loop thread.
struct CheckInput {
  std::string endpoint, current_version, public_key, package_name, target;
};

class UpdaterService final : public Service {
 public:
  explicit UpdaterService(UpdaterOptions o) : options_(std::move(o)) {}
  // Once the workers are joined no other thread uses the table, so it is walked without locks.
  // Packages that were downloaded but never installed are closed and removed here.
  ~UpdaterService() override {
    stop_.store(true);
    workers_.join_all();
    for (auto& [rid, u] : updates_)
      if (u->verified) updater::discard_package(*u->verified);
  }

  std::string name() const override { return "updater"; }

  // Running transfers are cancelled and their threads joined: they post to the
  // App, which goes once this returns.
  void stop() override {
    // The flag goes up before the join; in the other order the join would wait for each running
    // transfer to end by itself. It is never lowered again.
    stop_.store(true);
    workers_.join_all();
  }

  Status start(App& app) override {
    // After this the workers only read the install target, so they share it without a lock.
    if (options_.install_target.empty()) options_.install_target = resolve_self();
    // An update kept the version it replaced until this start: the event loop runs and
    // the main window and set-up are done (they were posted before the second turn).
    app.post([&app, target = options_.install_target] {
      app.post([target] { updater::remove_previous(target); });
    });
    return {};
  }

  void register_operations(std::function<void(std::string, OperationHandler)> add) override {
    // The configuration is copied here, before the thread starts, so the worker never reads it
    // while the event loop may be using it.
    add("updater.check", [this](App& app, const CommandRequest&, const Responder& respond) {
      CheckInput in{endpoint(app.config()), app.config().identity.version, app.config().updates.public_key,
                    app.config().identity.package_name, options_.install_target};
      workers_.spawn([this, in, respond] { respond(check(in)); });
    });
    add("updater.download", [this](App& app, const CommandRequest& req, const Responder& respond) {
      run_package_call(app, req, respond, false);
    });
    add("updater.download_and_install",
        [this](App& app, const CommandRequest& req, const Responder& respond) {
          run_package_call(app, req, respond, true);
        });
    add("updater.install", [this](App& app, const CommandRequest& req, const Responder& respond) {
      auto u = pending(req.args);
      if (!u) return respond(u.error());
      workers_.spawn([this, &app, u = *u, respond] { finish_install(app, u, respond); });
    });
  }

 private:
  static std::string endpoint(const AppConfig& config) {
    // A non-empty environment variable wins over the configuration. Otherwise only the first
    // configured endpoint is used; an empty result makes check() fail with a message.
    if (const char* env = std::getenv("NEMLA_UPDATE_ENDPOINT"); env && *env) return env;
    return config.updates.endpoints.empty() ? std::string() : config.updates.endpoints.front();
  }

  // Answers null when there is nothing newer, an object with a rid when there is, and an error for
  // the rest. Only the manifest is fetched here, so the package's own bytes stay unchecked until
  // download_verified.
  Result<Json> check(const CheckInput& in) {
    if (in.endpoint.empty()) return make_error("no update endpoint is configured");
    auto current = updater::parse_semver(in.current_version);
    if (!current)
      return make_error("the program's version \"" + in.current_version + "\" is not a semantic version");
    auto text = updater::fetch_text(in.endpoint, kMaxManifestBytes, stop_);
    if (!text) return text.error();
    auto manifest = updater::parse_manifest(*text);
    if (!manifest) return manifest.error();
    // With 1.8.0 running, a manifest for 1.8.0 or 1.7.9 answers null and only something like 1.8.1
    // goes on. This comes before the platform lookup, so a missing package matters only for a
    // newer release.
    if (updater::compare(manifest->semver, *current) <= 0) return Json(nullptr);
    auto key = updater::current_platform_key();
    auto pkg = manifest->platforms.find(key);
    if (pkg == manifest->platforms.end())
      return make_error("release " + manifest->version + " has no package for " + key);
    // The key and the version the signature names are checked now: a release signed
    // with another key, or an older release offered under a newer version, is refused
    // before the operator is asked.
    if (auto sig = updater::check_release_signature(in.public_key, pkg->second.signature, manifest->version,
                                                    in.package_name);
        !sig)
      return make_error("release " + manifest->version + ": " + sig.error().message);
    if (auto s = updater::check_url_allowed(pkg->second.url); !s) return s.error();
    // The update is remembered only after the checks above have passed, so a refused release never
    // gets a rid.
    return Json{{"rid", remember(*manifest, pkg->second)},
                {"version", manifest->version},
                // false: the system's package manager installed this copy; it updates it.
                {"installable", updater::check_installable(in.target).ok()},
                {"currentVersion", in.current_version},
                {"date", manifest->pub_date ? Json(*manifest->pub_date) : Json(nullptr)},
                {"body", manifest->notes}};
  }

  // Each successful check adds a new entry, even for a release already found, so an older rid
  // keeps pointing to the version and package it was given for.
  int remember(const Manifest& m, const Package& p) {
    auto u = std::make_shared<PendingUpdate>();
    u->version = m.version;
    u->package = p;
    std::lock_guard<std::mutex> lock(mu_);
    int rid = next_rid_++;
    updates_[rid] = u;
    return rid;
  }

  // The shared pointer handed back keeps the update alive after mu_ is released, and its own lock
  // takes over from there.
  Result<std::shared_ptr<PendingUpdate>> pending(const Json& args) {
    auto it = args.is_object() ? args.find("rid") : args.end();
    if (!args.is_object() || it == args.end() || !it->is_number_integer())
      return make_error("\"rid\" must be an integer");
    // The JSON library stores integers as signed or unsigned 64-bit values, so the range is
    // checked in the stored type before narrowing to int. Otherwise 4294967297 could wrap to 1 and
    // address another update; here it exceeds INT_MAX (2147483647) and is refused.
    if (it->is_number_unsigned() ? it->get<unsigned long long>() > INT_MAX
                                 : (it->get<long long>() < 0 || it->get<long long>() > INT_MAX))
      return make_error("no update with rid " + it->dump() + " was found by a check");
    std::lock_guard<std::mutex> lock(mu_);
    auto found = updates_.find(it->get<int>());
    if (found == updates_.end())
      return make_error("no update with rid " + it->dump() + " was found by a check");
    return found->second;
  }

  void run_package_call(App& app, const CommandRequest& req, const Responder& respond, bool install) {
    auto u = pending(req.args);
    if (!u) return respond(u.error());
    std::string event;
    // pending() has already proved that args is an object, so find() can be used on it. A missing
    // or non-string event name means no progress reports, not an error.
    if (auto it = req.args.find("progressEvent"); it != req.args.end() && it->is_string()) event = *it;
    updater::PackageJob job{(*u)->package.url,
                            (*u)->package.signature,
                            app.config().updates.public_key,
                            (*u)->version,
                            app.config().identity.package_name,
                            updater::current_platform_key(),
                            options_.install_target,
                            {options_.min_download_rate, options_.download_grace}};
    std::string label = req.caller.label;
    // The thread uses this service and the App by reference, which holds because stop() joins it
    // before the App goes. The update, job and strings are captured by value, since the request
    // may be gone by then.
    workers_.spawn([this, &app, u = *u, job, label, event, respond, install] {
      auto s = download(app, u, job, label, event);
      if (!s) return respond(s.error());
      if (!install) return respond(Json(nullptr));
      finish_install(app, u, respond);
    });
  }

  // The lock is held only to change state, not during the transfer, so a second call for the same
  // rid is refused at once instead of waiting for the first to finish.
  Status download(App& app, const std::shared_ptr<PendingUpdate>& u, const updater::PackageJob& job,
                  const std::string& label, const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(u->mu);
      if (u->busy) return make_error("this update is already being downloaded or installed");
      // Already downloaded and checked: the call succeeds at once, without progress events, and
      // download_and_install goes straight on to the install.
      if (u->verified) return {};
      u->busy = true;
    }
    auto file = updater::download_verified(job, progress_events(app, label, event), stop_);
    std::lock_guard<std::mutex> lock(u->mu);
    // Cleared before the result is looked at, so a failed or cancelled download can be tried again
    // with the same rid.
    u->busy = false;
    if (!file) return file.error();
    u->verified = *file;
    return {};
  }

  // Progress goes to the calling window, in order, through the event loop.
  static updater::DownloadEvents progress_events(App& app, const std::string& label,
                                                 const std::string& event) {
    // Leaves the callbacks unset; download_verified tests `finished` before calling it for this
    // reason.
    if (event.empty()) return {};
    // Runs on the worker thread, so it only posts. The label, event name and payload are copied
    // into the posted function because it runs later.
    auto send = [&app, label, event](Json payload) {
      app.post([&app, label, event, payload = std::move(payload)] { app.emit_to(label, event, payload); });
    };
    updater::DownloadEvents ev;
    ev.started = [send](std::optional<std::uint64_t> len) {
      send({{"event", "Started"}, {"data", {{"contentLength", len ? Json(*len) : Json(nullptr)}}}});
    };
    ev.chunk = [send](std::size_t n) { send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
    ev.finished = [send] { send({{"event", "Finished"}}); };
    return ev;
  }

  void finish_install(App& app, const std::shared_ptr<PendingUpdate>& u, const Responder& respond) {
    // Held during the whole install, so two calls cannot both use the verified file; the second
    // one finds it gone and is refused.
    std::unique_lock<std::mutex> lock(u->mu);
    if (!u->verified) return respond(make_error("the update has not been downloaded"));
    if (u->busy) return respond(make_error("this update is already being downloaded or installed"));
    auto previous = updater::install_verified(*u->verified, options_.install_target);
    // install_verified has closed the file whether or not it succeeded, so the entry is emptied.
    // Another install with this rid needs a fresh download first.
    u->verified.reset();
    lock.unlock();
    if (!previous) return respond(make_error("the update could not be installed: " + previous.error().message));
    // The new executable takes this process's place with the same arguments, on the
    // event loop: the console comes back without a gap in which it is gone. If it
    // cannot start, the previous version goes back in its place and this one runs on.
    app.post([this, &app, previous = *previous, respond] {
      const std::string& target = options_.install_target;
      auto started = restart_process(app, target, options_.exec);
      if (started) return respond(Json(nullptr));
      std::string why = "the new version cannot be started (" + started.error().message + ")";
      // Putting the old version back renames it over the new executable, which is then gone from
      // the folder. If that fails too, both reasons go into the one message.
      if (auto back = updater::put_back_previous(previous, target); !back)
        why += ", and the previous version could not be put back: " + back.error().message;
      else
        why += "; the previous version was put back";
      std::fprintf(stderr, "updater: %s\n", why.c_str());
      respond(make_error(why));
    });
  }

  UpdaterOptions options_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // guards updates_ and next_rid_
  std::map<int, std::shared_ptr<PendingUpdate>> updates_;
  int next_rid_ = 1;
  Workers workers_;  // last member: joined first
};

}  // namespace

std::unique_ptr<Service> make_updater_service(UpdaterOptions options) {
  return std::make_unique<UpdaterService>(std::move(options));
}

std::unique_ptr<Service> make_updater_service() { return make_updater_service(UpdaterOptions{}); }

}  // namespace platform
