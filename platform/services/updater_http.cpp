/*
 * Fetches a short text into memory or a package into an open file through libcurl. Both ways check
 * the address first, which also initialises curl, then build a handle with shared rules for
 * protocols, redirects and timeouts. While curl runs, callbacks enforce size, cancellation and
 * speed; one that aborts leaves its reason in the Transfer, and finish() prefers that reason over
 * curl's own message.
 */
#include "updater_http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace platform::updater {
namespace {

constexpr long kConnectTimeoutS = 20;
constexpr long kStallTimeoutS = 60;  // abort when under 1 byte/s for this long
constexpr long kTextTimeoutS = 60;

void global_init() {
  static std::once_flag once;
  // Simultaneous first callers wait here until curl is ready. Transfers rely on check_url_allowed
  // to get here before a handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Copies the part so that curl's own string can be freed; a missing part gives an empty string.
std::string url_part(CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, 0) != CURLUE_OK || !v) return {};
  std::string out(v);
  curl_free(v);
  return out;
}

bool is_loopback_host(std::string host) {
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  unsigned a, b, c, d;
  char extra;
  return std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) == 4 && a == 127 && b < 256 &&
         c < 256 && d < 256;
}

// Lets curl parse the address instead of comparing its start, so a "localhost" placed before an @
// sign is not taken for the host.
bool http_to_loopback(const std::string& url) {
  UrlPtr u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  return url_part(u.get(), CURLUPART_SCHEME) == "http" && is_loopback_host(url_part(u.get(), CURLUPART_HOST));
}

using Clock = std::chrono::steady_clock;

struct Transfer {
  const std::atomic<bool>* stop = nullptr;
  std::string failure;  // set by a callback that aborts
  // The overall deadline (DownloadLimits): off while min_rate is 0.
  double min_rate = 0;
  std::chrono::seconds grace{0};
  Clock::time_point began = Clock::now();
};

// curl calls this about once a second even while nothing arrives.
int on_progress(void* p, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(p);
  if (t->stop->load()) {
    t->failure = "the transfer was cancelled";
    return 1;
  }
  if (t->min_rate > 0) {
    // `total` is 0 while the length is unknown; the bytes received so far then extend the deadline
    // instead. With a grace of 60 s and 16384 bytes/s, an announced 16 MiB may take 60 + 1024 =
    // 1084 s.
    const double expected = static_cast<double>(std::max(total, now));
    const double allowed = static_cast<double>(t->grace.count()) + expected / t->min_rate;
    const double taken = std::chrono::duration<double>(Clock::now() - t->began).count();
    if (taken > allowed) {
      t->failure = "the download is too slow: " + std::to_string(now) + " bytes in " +
                   std::to_string(static_cast<long long>(taken)) + " s, under " +
                   std::to_string(static_cast<long long>(t->min_rate)) + " bytes/s";
      return 1;
    }
  }
  return 0;
}

// The handle keeps pointers to `t` and `errbuf`, so both must outlive it; callers declare them
// before the handle. `errbuf` needs CURL_ERROR_SIZE bytes.
CurlPtr make_handle(const std::string& url, Transfer& t, char* errbuf) {
  CurlPtr c(curl_easy_init(), curl_easy_cleanup);
  if (!c) return c;
  CURL* h = c.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, http_to_loopback(url) ? "http,https" : "https");
  // Applies to loopback addresses too: a local http server may be the starting point, but a
  // redirect has to lead to https.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Turns HTTP status 400 and above into a failure, so an error page is not taken for the
  // requested content.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  // Keeps curl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Requests to these hosts go direct even when the environment names a proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "nemla-operator-updater");
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Progress calls are off by default; without this, neither cancelling nor the deadline would
  // work.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  return c;
}

Status finish(CURLcode rc, const Transfer& t, const char* errbuf, const std::string& url) {
  if (rc == CURLE_OK) return {};
  // After a callback aborts, curl knows just that it was stopped, so the recorded reason comes
  // first, then curl's detailed text, then the general text for the code.
  std::string why = !t.failure.empty() ? t.failure : (*errbuf ? errbuf : curl_easy_strerror(rc));
  return make_error("cannot fetch " + url + ": " + why);
}

struct TextSink {
  Transfer t;
  std::string body;
  std::size_t max = 0;
};

size_t on_text(char* data, size_t size, size_t count, void* p) {
  auto* s = static_cast<TextSink*>(p);
  size_t n = size * count;
  // Checked before appending, so the body stays within the limit even when no length was
  // announced. Exactly `max` bytes are accepted. Returning 0 for a nonempty block makes curl stop.
  if (s->body.size() + n > s->max) {
    s->t.failure = "the answer is larger than " + std::to_string(s->max) + " bytes";
    return 0;
  }
  s->body.append(data, n);
  return n;
}

struct FileSink {
  Transfer t;
  CURL* handle = nullptr;
  int fd = -1;
  std::uint64_t written = 0, max = 0;
  const DownloadEvents* events = nullptr;
  bool started = false;

  // Reports the length once, ahead of the first chunk. It runs from the write callback because the
  // headers have arrived by then; curl gives -1 for an unknown length, passed on as no value.
  void start() {
    if (started) return;
    started = true;
    curl_off_t len = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (events->started)
      events->started(len >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(len))
                               : std::nullopt);
  }
};

size_t on_file(char* data, size_t size, size_t count, void* p) {
  auto* s = static_cast<FileSink*>(p);
  size_t n = size * count;
  s->start();
  if (s->written + n > s->max) {
    s->t.failure = "the package is larger than " + std::to_string(s->max) + " bytes";
    return 0;
  }
  // write() may take just part of a block, so the loop goes on from where it stopped; a call
  // interrupted by a signal is repeated.
  for (size_t done = 0; done < n;) {
    ssize_t w = ::write(s->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      s->t.failure = std::string("cannot write the package: ") + std::strerror(errno);
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  // Counted after the whole block is written, so the chunk events add up to `written`.
  s->written += n;
  if (s->events->chunk) s->events->chunk(n);
  return n;
}

}  // namespace

Status check_url_allowed(const std::string& url) {
  global_init();
  UrlPtr u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return make_error("\"" + url + "\" is not a valid address");
  std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (scheme == "https" || http_to_loopback(url)) return {};
  return make_error("\"" + url + "\" is not an https address");
}

Result<std::string> fetch_text(const std::string& url, std::size_t max_bytes, const std::atomic<bool>& stop) {
  if (auto s = check_url_allowed(url); !s) return s.error();
  TextSink sink;
  sink.t.stop = &stop;
  sink.max = max_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto c = make_handle(url, sink.t, errbuf);
  if (!c) return make_error("cannot start a transfer");
  // Caps the whole transfer. The speed deadline is off here because `min_rate` stays 0.
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, kTextTimeoutS);
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_text);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  if (auto s = finish(curl_easy_perform(c.get()), sink.t, errbuf, url); !s) return s.error();
  // A member is not moved implicitly on return, so this avoids copying the body.
  return std::move(sink.body);
}

// The caller keeps `fd`: it is not closed here, and after a failure it may already hold part of
// the package.
Status download_to_fd(const std::string& url, int fd, const DownloadLimits& limits, const DownloadEvents& events,
                      const std::atomic<bool>& stop) {
  if (auto s = check_url_allowed(url); !s) return s;
  FileSink sink;
  sink.t.stop = &stop;
  sink.t.min_rate = limits.min_rate;
  sink.t.grace = limits.grace;
  sink.fd = fd;
  sink.max = limits.max_bytes;
  const std::uint64_t max_bytes = limits.max_bytes;
  sink.events = &events;
  char errbuf[CURL_ERROR_SIZE] = {0};
  auto c = make_handle(url, sink.t, errbuf);
  if (!c) return make_error("cannot start a transfer");
  // start() asks this handle for the length, so it must be set before the transfer runs.
  sink.handle = c.get();
  curl_easy_setopt(c.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_file);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &sink);
  // Restarts the clock so that the preparation above does not count against the deadline.
  sink.t.began = Clock::now();
  if (auto s = finish(curl_easy_perform(c.get()), sink.t, errbuf, url); !s) return s;
  sink.start();  // an empty body: "started" still comes first
  return {};
}

}  // namespace platform::updater
