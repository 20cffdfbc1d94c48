// Single instance: the first start of the program listens on a Unix socket in a
// private per-user folder; a later start connects, hands over its arguments and
// working directory, and ends. The pieces are split so they can be tested alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/services.h"

namespace platform::single_instance {

// Largest message body (the JSON after the 4-byte length) either side accepts.
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

struct Handover {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

// ---- the message: a 4-byte big-endian length, then {"args": [...], "cwd": "..."}

// The hand-over cut to what one message carries: whole arguments are left out
// from the end until it fits (the program path stays, the working directory goes
// first); `dropped` receives how many arguments were left out.
Handover cut_to_fit(Handover h, std::size_t* dropped = nullptr);
// Refuses a hand-over whose body would exceed kMaxMessageBytes; cut_to_fit first.
Result<std::string> encode(const Handover& h);
// Reads the body (without the length prefix).
Result<Handover> decode_body(std::string_view body);
// The length announced by a 4-byte prefix.
std::uint32_t read_length(const unsigned char prefix[4]);

// ---- the folder and the socket

// Makes sure `path` is a folder of ours with mode 0700: creates it when missing,
// refuses a symlink, another owner or something that is not a folder, and
// narrows the mode of our own folder when it is wider.
Status ensure_private_dir(const std::string& path);

// The folder that holds the socket and the lock for `identifier`:
// $XDG_RUNTIME_DIR/<identifier>, or a per-user folder under /tmp when the
// variable is unset. Created and checked as above.
Result<std::string> instance_dir(const std::string& identifier);

// Whether the peer of a connected Unix socket runs under our user id.
bool peer_is_same_user(int fd);

// ---- the service with its seams

struct Options {
  // How a later start ends once it has handed over. The real one is std::exit:
  // a second instance must not go on to create windows.
  std::function<void(int code)> exit = [](int code) { std::exit(code); };
  // How long the listening side waits for a whole message from one peer (then
  // the connection is dropped), how long a later start tries to connect, and how
  // long it waits for the listener's acknowledgement.
  std::chrono::milliseconds read_timeout{2000};
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds ack_timeout{3000};
};

// How many later starts the listener serves at once; more wait until one of
// them is done or dropped.
inline constexpr std::size_t kMaxConnections = 32;

enum class HandOver {
  NoListener,  // nothing listens at the path: this start becomes the running instance
  Delivered,   // the listener acknowledged the message
  Unanswered,  // a listener accepted the connection but did not answer in time
               // (stopped or busy): the message waits in the socket for it
};

// A later start's side: connects to a listening instance at `socket_path` and
// hands over. An error when no connection could be made in time or the peer is
// not ours.
Result<HandOver> hand_over(const std::string& socket_path, const Handover& h,
                           std::chrono::milliseconds connect_timeout, std::chrono::milliseconds ack_timeout);

// The listening side: accepts connections on the default main context, checks
// the peer and reads one bounded message per connection; `on_message` runs on
// the main context's thread.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual const std::string& socket_path() const = 0;
};
// `listen_fd` is a bound, listening socket; the listener owns it from here on.
std::unique_ptr<Listener> make_listener(int listen_fd, std::string socket_path,
                                        std::chrono::milliseconds read_timeout,
                                        std::function<void(Handover)> on_message);

// The service, with the ways it ends a later start replaceable in tests.
std::unique_ptr<Service> make_service(SecondInstanceCallback callback, Options options);

}  // namespace platform::single_instance
