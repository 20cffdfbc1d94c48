// The hand-over message between a later start and the running instance.
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "single_instance.h"

namespace platform::single_instance {

using nlohmann::json;

namespace {

// Measures the encoded form, not the raw text, because escapes and replacements change the length:
// a quote inside a string takes two bytes, and an invalid byte can become the three of U+FFFD. The
// dump settings must match those in encode(), or cut_to_fit() would count wrong.
std::size_t encoded_size(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace).size();
}

}  // namespace

Handover cut_to_fit(Handover h, std::size_t* dropped) {
  // {"args":[a,b,...],"cwd":"..."}: the frame, then each argument and its comma.
  std::size_t size = encoded_size(json{{"args", json::array()}, {"cwd", h.cwd}});
  if (size > kMaxMessageBytes) {
    h.cwd.clear();  // the running instance does not use it
    size = encoded_size(json{{"args", json::array()}, {"cwd", ""}});
  }
  std::size_t kept = 0;
  for (; kept < h.args.size(); ++kept) {
    // The encoded size includes the quotes, and each argument after the first adds a comma. With
    // an empty cwd the frame is 20 bytes; "a" adds 3 and "bc" adds 4 + 1, giving 28.
    const std::size_t more = encoded_size(json(h.args[kept])) + (kept > 0 ? 1 : 0);
    if (size + more > kMaxMessageBytes) break;
    size += more;
  }
  if (kept == 0 && !h.args.empty()) {  // even the program path is too long: an empty one stands in
    h.args[0].clear();
    kept = 1;
  }
  // A program path that was emptied above counts as kept, so it is not reported here.
  if (dropped) *dropped = h.args.size() - kept;
  h.args.resize(kept);
  return h;
}

Result<std::string> encode(const Handover& h) {
  json msg = {{"args", h.args}, {"cwd", h.cwd}};
  // Arguments are bytes; anything that is not UTF-8 is replaced rather than
  // making the encoder throw.
  std::string body = msg.dump(-1, ' ', false, json::error_handler_t::replace);
  if (body.size() > kMaxMessageBytes) {
    return make_error("the arguments are too long to hand over to the running instance (" +
                      std::to_string(body.size()) + " bytes, at most " + std::to_string(kMaxMessageBytes) +
                      ")");
  }
  const auto n = static_cast<std::uint32_t>(body.size());
  std::string out;
  out.reserve(4 + body.size());
  out.push_back(static_cast<char>((n >> 24) & 0xff));
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out += body;
  return out;
}

std::uint32_t read_length(const unsigned char p[4]) {
  // Each byte is widened before its shift, since a plain int would overflow for a top byte of 0x80
  // or more. The bytes 00 00 01 02 give 256 + 2 = 258.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

Result<Handover> decode_body(std::string_view body) {
  if (body.size() > kMaxMessageBytes) return make_error("hand-over message too long");
  // Malformed or empty text yields a discarded value instead of an exception; the object check
  // below turns that into an error.
  json msg = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!msg.is_object()) return make_error("hand-over message is not a JSON object");
  auto args = msg.find("args");
  auto cwd = msg.find("cwd");
  if (args == msg.end() || !args->is_array()) return make_error("hand-over message has no argument list");
  if (cwd == msg.end() || !cwd->is_string()) return make_error("hand-over message has no working directory");
  Handover h;
  for (const auto& a : *args) {
    if (!a.is_string()) return make_error("hand-over message has an argument that is not a string");
    h.args.push_back(a.get<std::string>());
  }
  h.cwd = cwd->get<std::string>();
  return h;
}

bool peer_is_same_user(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // The kernel supplies the peer's user id, so the peer cannot state it itself. A failed query
  // counts as a different user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::getuid();
}

}  // namespace platform::single_instance
