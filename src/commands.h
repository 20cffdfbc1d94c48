// The host's page commands: the ones that belong to no platform service.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/app.h"
#include "platform/services.h"

namespace nemla {

using SecretProtectorFactory = std::function<std::unique_ptr<platform::SecretProtector>(
    const std::string& data_dir, const std::string& app_id)>;

// Runs `work` away from the event loop (a thread of its own unless a test says otherwise).
using WorkRunner = std::function<void(std::function<void()> work)>;

// What the command handler reaches: the running application (known once the
// set-up step runs) and the secret protector, created on its first use. Sealing
// may wait on the keyring (its first use asks the Secret Service, up to a few
// seconds), so it runs through `run_apart`: the window goes on drawing meanwhile.
struct HostContext {
  platform::App* app = nullptr;
  SecretProtectorFactory make_secret_protector;
  std::shared_ptr<platform::SecretProtector> secret_protector;
  WorkRunner run_apart = [](std::function<void()> work) { std::thread(std::move(work)).detach(); };
};

// `count` of update_tray_badge: an unsigned 32-bit integer, nothing else.
std::optional<std::uint32_t> read_badge_count(const platform::Json& args);

// Handles "update_tray_badge", "protect_secret" and "unprotect_secret" (names
// compared byte for byte) and answers through `respond`; false for every other
// name, which the platform then rejects as not found.
bool dispatch_command(HostContext& host, const platform::CommandRequest& request,
                      const platform::Responder& respond);

// protect_secret / unprotect_secret: main window's local page only.
void handle_secret_command(HostContext& host, const platform::CommandRequest& request,
                           const platform::Responder& respond);

}  // namespace nemla
