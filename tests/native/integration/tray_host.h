// A private session bus for one test, and on it (when asked) a small tray host: it
// owns org.kde.StatusNotifierWatcher, says a host is registered, records the items
// that register, and reads and drives an item and its menu as a desktop would. The
// watcher can also refuse registrations, or hold each one unanswered until the test
// lets it through (a watcher that answers late, as under load).
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/launcher.h"

namespace itest {

// A dbus-daemon of our own, ended with the object.
class PrivateBus {
 public:
  explicit PrivateBus(const Sandbox& box) {
    const fs::path out = box.root() / "bus-address";
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address", nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      std::string text = read_file(out);
      if (const auto nl = text.find('\n'); nl != std::string::npos) {
        address_ = text.substr(0, nl);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// How the watcher answers RegisterStatusNotifierItem.
enum class Registrations { Accept, Refuse, Hold };

class TrayHost {
 public:
  explicit TrayHost(const std::string& address, Registrations answer = Registrations::Accept) : answer_(answer) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    if (bus_ != nullptr) {
      g_dbus_connection_set_exit_on_close(bus_, FALSE);
      static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
      node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
          nullptr, nullptr);
      owned_ = reply != nullptr;
      if (reply) g_variant_unref(reply);
    }
    g_main_context_pop_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~TrayHost() {
    answer_held();  // nothing left waiting on a watcher that goes
    g_main_loop_quit(loop_);
    thread_.join();
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    if (node_) g_dbus_node_info_unref(node_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool ready() const { return bus_ != nullptr && owned_; }

  // How many registrations arrived, answered or not.
  int registrations() {
    std::lock_guard<std::mutex> lock(mu_);
    return registrations_;
  }

  // Answers the held registrations (accepting them); how many there were.
  int answer_held() {
    std::vector<std::pair<GDBusMethodInvocation*, std::string>> held;
    {
      std::lock_guard<std::mutex> lock(mu_);
      held.swap(held_);
      for (auto& [invocation, name] : held) items_.push_back(name);
    }
    for (auto& [invocation, name] : held) g_dbus_method_invocation_return_value(invocation, nullptr);
    return static_cast<int>(held.size());
  }

  // The bus name of the first item that registers.
  std::optional<std::string> wait_item(std::chrono::seconds limit) { return wait_first(items_, limit); }

  // The bus name of the first item that asked to register, however it was answered.
  std::optional<std::string> wait_registration(std::chrono::seconds limit) { return wait_first(asked_, limit); }

  // Reads a property of the item (a new reference, or nullptr).
  GVariant* item_property(const std::string& item, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Calls a method and returns its reply (a new reference, or nullptr).
  GVariant* call(const std::string& item, const char* path, const char* interface, const char* method,
                 GVariant* args) {
    return g_dbus_connection_call_sync(bus_, item.c_str(), path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

 private:
  std::optional<std::string> wait_first(const std::vector<std::string>& names, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!names.empty()) return names.front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  static constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

  static void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<TrayHost*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const char* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // A path names an object of the sender; a name names the item's own bus name.
      std::string name = service[0] == '/' ? sender : service;
      std::lock_guard<std::mutex> lock(self->mu_);
      ++self->registrations_;
      self->asked_.push_back(name);
      switch (self->answer_) {
        case Registrations::Accept:
          self->items_.push_back(name);
          break;
        case Registrations::Refuse:
          g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                     "this watcher takes no items");
          return;
        case Registrations::Hold:
          self->held_.emplace_back(invocation, name);
          return;
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                   GError**, gpointer data) {
    auto* self = static_cast<TrayHost*>(data);
    const std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    std::lock_guard<std::mutex> lock(self->mu_);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : self->items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
  }

  Registrations answer_;
  int registrations_ = 0;
  std::vector<std::string> asked_;
  std::vector<std::pair<GDBusMethodInvocation*, std::string>> held_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  bool owned_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> items_;
};

}  // namespace itest
