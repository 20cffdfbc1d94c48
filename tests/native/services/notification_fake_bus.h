// A private message bus for tests (a dbus-daemon of our own, with no service
// activation) and small fake desktop services registered on it in-process.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_app.h"

namespace fake {

// Starts `dbus-daemon` on a socket in a temporary folder and stops it at the end.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string conf = dir_.sub("bus.conf");
    std::ofstream(conf) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.path()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    std::string conf_arg = "--config-file=" + conf;
    const gchar* argv[] = {"dbus-daemon", conf_arg.c_str(), "--nofork", "--print-address", nullptr};
    gint out = -1;
    GError* err = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(argv), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid_, nullptr, &out, nullptr, &err)) {
      g_clear_error(&err);
      return;
    }
    // The daemon writes its address and a line break once it listens.
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      g_spawn_close_pid(pid_);
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  bool running() const { return pid_ > 0 && !address_.empty(); }

 private:
  TempDir dir_;
  GPid pid_ = 0;
  std::string address_;
};

// One call a fake service received: the method and its parameters as text.
struct BusCall {
  std::string method;
  GVariant* params;  // owned
};

// A fake desktop service: owns `bus_name` on the bus at `address` and answers
// the methods of `introspection_xml` from `reply` (null reply: an error), on a
// thread of its own.
class FakeBusService {
 public:
  using Reply = std::function<GVariant*(const std::string& method, GVariant* params)>;

  FakeBusService(const std::string& address, std::string bus_name, std::string path, const std::string& xml,
                 Reply reply)
      : name_(std::move(bus_name)), path_(std::move(path)), reply_(std::move(reply)) {
    node_ = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
    thread_ = std::thread([this, address] { run(address); });
    // The connection and the name request time out by themselves (5 s each); the bound
    // only keeps a broken bus from hanging the test, which then finds it not ready.
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(30), [&] { return state_ != 0; }))
      ADD_FAILURE() << "the fake " << name_ << " did not connect to the bus within 30 s";
  }
  ~FakeBusService() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
    for (auto& c : calls_) g_variant_unref(c.params);
    if (node_) g_dbus_node_info_unref(node_);
  }

  bool ready() const { return state_ == 1; }
  std::vector<BusCall> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (auto& c : calls()) out.push_back(c.method);
    return out;
  }

 private:
  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* conn =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    bool ok = conn && node_;
    guint reg = 0;
    if (ok) {
      static const GDBusInterfaceVTable vtable = {&FakeBusService::on_call, nullptr, nullptr, {}};
      reg = g_dbus_connection_register_object(conn, path_.c_str(), node_->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      ok = reg != 0 && owned != nullptr;
      if (owned) g_variant_unref(owned);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      state_ = ok ? 1 : 2;
    }
    cv_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (reg) g_dbus_connection_unregister_object(conn, reg);
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    g_main_context_pop_thread_default(ctx);
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeBusService*>(self_ptr);
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->calls_.push_back({method, g_variant_ref(params)});
    }
    GVariant* reply = self->reply_(method, params);
    if (reply)
      g_dbus_method_invocation_return_value(invocation, reply);
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Failed", "refused by the test");
  }

  std::string name_, path_;
  Reply reply_;
  GDBusNodeInfo* node_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int state_ = 0;  // 0 starting, 1 serving, 2 failed
  std::vector<BusCall> calls_;
};

}  // namespace fake
