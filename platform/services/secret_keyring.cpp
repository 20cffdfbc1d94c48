// The key in the Secret Service (through libsecret). The calls are synchronous
// and may wait on a prompt or a silent bus, so they run on a thread of their
// own and the caller waits for them only up to a time-out.
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "secret_key.h"

namespace platform::secret {
namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kPurpose = "secretbox-key";

// Returns whether the bus answered; the answer itself goes to *out, which stays untouched on
// failure.
bool bus_call_bool(GDBusConnection* bus, const char* method, GVariant* params, GCancellable* cancel,
                   bool* out) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, params, G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, cancel, &err);
  if (!reply) return g_clear_error(&err), false;
  gboolean b = FALSE;
  g_variant_get(reply, "(b)", &b);
  g_variant_unref(reply);
  *out = b;
  return true;
}

bool service_activatable(GDBusConnection* bus, GCancellable* cancel) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 1000, cancel, &err);
  if (!reply) return g_clear_error(&err), false;
  const gchar** names = nullptr;
  // This format allocates only the array; the strings still belong to reply. Hence g_free rather
  // than g_strfreev, and reply is released after the last comparison.
  g_variant_get(reply, "(^a&s)", &names);
  bool found = false;
  for (const gchar** n = names; n && *n; ++n) found = found || std::strcmp(*n, kSecretsName) == 0;
  g_free(names);
  g_variant_unref(reply);
  return found;
}

// Whether a Secret Service runs on the session bus or can be started by it.
bool secret_service_present(GCancellable* cancel) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &err);
  if (!bus) return g_clear_error(&err), false;
  bool owned = false;
  bool ok = bus_call_bool(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), cancel, &owned);
  // A running service settles it without the second call. If the first call fails or finds no
  // owner, the list of startable names decides.
  bool present = (ok && owned) || service_activatable(bus, cancel);
  g_object_unref(bus);
  return present;
}

// Accepts only Base64 of exactly 32 bytes, which is 44 characters with padding. Longer data does
// not fit the buffer and fails, shorter data fails the length check, and trailing characters fail
// as well.
std::optional<SecretKey> decode_key(const gchar* b64) {
  SecretKey key{};
  std::size_t len = 0;
  if (sodium_base642bin(key.data(), key.size(), b64, std::strlen(b64), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != key.size())
    return std::nullopt;
  return key;
}

std::optional<SecretKey> lookup_or_create(const std::string& app_id, GCancellable* cancel) {
  if (!secret_service_present(cancel)) return std::nullopt;
  SecretSchema schema{};
  // The schema borrows the text of app_id, so it must not outlive this call.
  schema.name = app_id.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};

  GError* err = nullptr;
  gchar* found = secret_password_lookup_sync(&schema, cancel, &err, "purpose", kPurpose, nullptr);
  // An error is not the same as "no key stored", which is a null result without an error. Creating
  // a key after a failed lookup could overwrite an existing one and make all text sealed with it
  // unreadable.
  if (err) return g_clear_error(&err), std::nullopt;
  if (found) {
    auto key = decode_key(found);
    secret_password_free(found);
    if (key) return key;  // a value that is not a key is replaced below
  }
  SecretKey key{};
  randombytes_buf(key.data(), key.size());
  // The length includes the terminating NUL: 45 for a 32-byte key.
  std::vector<char> b64(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL));
  sodium_bin2base64(b64.data(), b64.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string label = app_id + " secret key";
  // Storing under the same attributes updates the existing item, which is how an undecodable value
  // gets replaced.
  bool stored = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), b64.data(),
                                           cancel, &err, "purpose", kPurpose, nullptr);
  sodium_memzero(b64.data(), b64.size());
  // A key that was not stored is not handed out: the next process could not find it, so text
  // sealed with it would be lost.
  if (!stored) return g_clear_error(&err), std::nullopt;
  return key;
}

// Shared by the waiting caller and the worker thread. Whichever lets go last destroys it, so a
// worker that finishes after the time-out still has valid memory to write to.
struct Probe {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<SecretKey> key;
  GCancellable* cancel = g_cancellable_new();
  ~Probe() {
    if (key) sodium_memzero(key->data(), key->size());
    g_object_unref(cancel);
  }
};

}  // namespace

bool session_bus_configured() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // An empty variable counts as unset; then a socket named "bus" in the runtime folder decides.
  if (addr && *addr) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::optional<SecretKey> keyring_key(const std::string& app_id, std::chrono::milliseconds timeout) {
  if (!session_bus_configured() || sodium_init() < 0) return std::nullopt;
  auto probe = std::make_shared<Probe>();
  // Captures by value, because the detached thread may outlive this call and its app_id reference.
  std::thread([probe, app_id] {
    auto key = lookup_or_create(app_id, probe->cancel);
    std::lock_guard<std::mutex> lock(probe->mu);
    probe->key = key;
    probe->done = true;
    probe->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(probe->mu);
  // Waiting releases the lock so the worker can store its answer. The predicate covers an answer
  // that arrived before the wait began, as well as spurious wake-ups.
  if (!probe->cv.wait_for(lock, timeout, [&] { return probe->done; })) {
    g_cancellable_cancel(probe->cancel);  // the thread ends on its own; its answer is dropped
    return std::nullopt;
  }
  return probe->key;
}

}  // namespace platform::secret
