// Files of the JSON store: which names a page may use, reading a store file
// (a damaged one is set aside, never overwritten), and writing any file so that
// a crash leaves either the old or the new content, never a mix.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::store {

// A bare file name: not empty, no "/" or "\", no "..", not starting with ".",
// no control characters.
Status validate_store_name(std::string_view name);

struct LoadedFile {
  nlohmann::json data = nlohmann::json::object();
  // Set when the file was not a JSON object and was renamed to this path.
  std::optional<std::string> set_aside;
};

// A missing file reads as an empty object. A file that is not a JSON object is
// renamed to "<path>.corrupt-<time>" and reads as empty. Other read errors fail.
Result<LoadedFile> load_store_file(const std::string& path);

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
