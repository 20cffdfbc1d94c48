// Files of the JSON store: which names a page may use, reading a store file
// (a damaged one is set aside, never overwritten), and writing any file so that
// a crash leaves either the old or the new content, never a mix.
//
// A store file is read under the same limits as a page call (size and nesting):
// whatever is in the file, loading it never fails in a way that could stop the
// program from starting.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc.h"
#include "platform/result.h"

namespace platform::store {

// A bare file name: not empty, no "/" or "\", no "..", not starting with ".",
// no control characters.
Status validate_store_name(std::string_view name);

// The largest store file a load reads; a larger one is set aside. A change that
// would make the file larger is refused.
inline constexpr std::size_t kMaxStoreFileBytes = kMaxPageCallBytes;

struct LoadedFile {
  nlohmann::json data = nlohmann::json::object();
  // Set when the file could not be read as a store and was renamed to this path.
  std::optional<std::string> set_aside;
  // Set when bytes that were not UTF-8 were read as U+FFFD.
  bool repaired = false;
};

// How many set-aside copies of one store are kept; older ones are removed.
inline constexpr std::size_t kKeptSetAsideCopies = 3;

// A missing file reads as an empty object. Anything else that is not a JSON
// object within the limits (not a regular file, larger than a page call, nested
// deeper than a page call, not JSON, not an object) is renamed to
// "<path>.corrupt-<time>" and reads as empty; sealed secrets in the copy are
// blanked out, and only the newest kKeptSetAsideCopies copies are kept. Bytes
// that are not UTF-8 inside an otherwise sound file are read as U+FFFD. Only a
// file that can neither be read nor set aside fails.
Result<LoadedFile> load_store_file(const std::string& path);

// Tells standard error that a file was set aside or repaired while loading.
void report_load(const std::string& path, const LoadedFile& loaded);

// Replaces every byte sequence that is not well-formed UTF-8 by U+FFFD; true when
// anything was replaced.
bool repair_utf8(std::string& text);

// Removes the temporary files (".<name>.tmp-XXXXXX", see create_temp_beside)
// that writes into `dir` leave behind when the process dies before they finish.
// Only for the one running instance, before it writes anything itself.
void remove_stale_temps(const std::string& dir);

// Writes a temporary file in the same folder (created with `mode`), flushes it
// to disk, renames it over `path` and flushes the folder.
Status write_file_atomically(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// A new temporary file beside `target` (same folder, so a rename replaces
// `target` atomically), open for writing, with `mode`.
struct TempFile {
  int fd = -1;
  std::string path;
};
Result<TempFile> create_temp_beside(const std::string& target, mode_t mode);

// Flushes and closes `temp`, renames it over `target` and flushes the folder.
// On failure the temporary file is removed.
Status commit_temp(TempFile& temp, const std::string& target);

// Closes and removes a temporary file that is not to be kept.
void discard_temp(TempFile& temp);

// Creates the folder (and its parents) when missing; new folders get mode 0700.
Status ensure_dir(const std::string& path);

}  // namespace platform::store
