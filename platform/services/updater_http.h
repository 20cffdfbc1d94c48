// Fetching the manifest and the package with libcurl: https only (plain http
// only to a loopback address), redirects only to https, size caps, time-outs,
// and a stop flag that aborts a transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/result.h"

namespace platform::updater {

// Whether the updater may fetch `url`.
Status check_url_allowed(const std::string& url);

// The body of `url` as text (at most `max_bytes`).
Result<std::string> fetch_text(const std::string& url, std::size_t max_bytes, const std::atomic<bool>& stop);

struct DownloadEvents {
  // Once, before the first chunk (or at the end for an empty body): the length
  // the server announced, nullopt when it did not.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> chunk;
  // When the whole body is there (called by the package step, not by the transfer).
  std::function<void()> finished;
};

// How much a download may bring and how slowly. Besides the stall guard (under 1
// byte/s for a minute), a download is abandoned once it has taken longer than `grace`
// plus the expected bytes at `min_rate` bytes per second; the expected bytes are the
// announced length, else the bytes received so far. `min_rate` 0: no such deadline.
struct DownloadLimits {
  std::uint64_t max_bytes = 0;
  double min_rate = 0;
  std::chrono::seconds grace{0};
};

// Writes the body of `url` to `fd`, within `limits`, reporting progress.
Status download_to_fd(const std::string& url, int fd, const DownloadLimits& limits, const DownloadEvents& events,
                      const std::atomic<bool>& stop);

}  // namespace platform::updater
