/*
 * Computes on POSIX path strings and offers the results to pages as "path." operations. Joining
 * and resolving both end in path_normalize, which rebuilds a path from its non-empty segments, so
 * doubled and trailing slashes disappear there. The handlers check the request's arguments, answer
 * with the first error they meet, and otherwise pass plain values to the string functions. Outside
 * state enters only through environment variables and the working directory.
 */
#include "path_ops.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "builtin_ops.h"
#include "op_args.h"

namespace platform::gtk {

namespace {

// The views point into `path`, whose characters must outlive the result. Empty segments are
// dropped: "/a//b/" gives "a" and "b".
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    // With no further slash, find gives npos and the clamp makes the end of the path the segment's
    // end; start then passes size() and the loop stops.
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Keeps the last character even if it is a slash, so "///" becomes "/" and not an empty path.
std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// An empty or relative value counts as unset, so the result is absolute whenever the fallback is.
std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : fallback;
}

std::string home_dir() { return env_or("HOME", "/"); }

}  // namespace

// Works on the text alone: "a/.." becomes "." even if "a" is a symbolic link to somewhere else.
std::string path_normalize(std::string_view path) {
  const bool absolute = path_is_absolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : segments(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A ".." cancels a named segment before it. With none left it is dropped at the root but
      // kept in a relative path: "/a/../../b" gives "/b", "a/../../b" gives "../b".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

// An absolute part does not restart the path, unlike in path_resolve: "/a" and "/b" give "/a/b".
std::string path_join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return path_normalize(joined);
}

// Walks from the last part to the first and stops at an absolute one: "/a", "/c", "d" give "/c/d",
// and "/a" is not looked at. `cwd` counts only when no part is absolute, and is itself the result
// when the parts are empty.
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string resolved;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (it->empty()) continue;
    resolved = resolved.empty() ? *it : *it + "/" + resolved;
    if (path_is_absolute(*it)) return path_normalize(resolved);
  }
  return path_normalize(std::string(cwd) + "/" + resolved);
}

std::string path_dirname(std::string_view path) {
  path = trim_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  // The second trim removes doubled separators: "a//b" is cut to "a/" and then to "a".
  return std::string(trim_trailing_slashes(path.substr(0, slash)));
}

std::string path_basename(std::string_view path, std::string_view strip_ext) {
  path = trim_trailing_slashes(path);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The suffix is compared literally, dot included, and must be shorter than the name: ".txt"
  // turns "a.txt" into "a" but leaves a file called ".txt" whole.
  if (!strip_ext.empty() && name.size() > strip_ext.size() &&
      name.substr(name.size() - strip_ext.size()) == strip_ext) {
    name.remove_suffix(strip_ext.size());
  }
  return std::string(name);
}

std::string path_extname(std::string_view path) {
  const std::string name = path_basename(path);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".profile" gives "", "a.tar.gz" gives
  // "gz".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

bool path_is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Only builds the name; the folder may not exist yet. Names are case-sensitive, and an unknown one
// is an error rather than an empty path.
Result<std::string> known_directory(std::string_view name, const std::string& identifier) {
  const std::string home = home_dir();
  const std::string data = env_or("XDG_DATA_HOME", home + "/.local/share");
  const std::string config = env_or("XDG_CONFIG_HOME", home + "/.config");
  const std::string cache = env_or("XDG_CACHE_HOME", home + "/.cache");
  if (name == "home") return home;
  if (name == "temp") return env_or("TMPDIR", "/tmp");
  if (name == "data" || name == "localData") return data;
  if (name == "config") return config;
  if (name == "cache") return cache;
  if (name == "runtime") return env_or("XDG_RUNTIME_DIR", "/tmp");
  if (name == "appData" || name == "appLocalData") return data + "/" + identifier;
  if (name == "appConfig") return config + "/" + identifier;
  if (name == "appCache") return cache + "/" + identifier;
  if (name == "appLog") return data + "/" + identifier + "/logs";
  return make_error("unknown directory \"" + std::string(name) + "\"");
}

namespace {

// A single item that is not a string fails the whole list; an empty list is accepted.
Result<std::vector<std::string>> string_list_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_array())
    return make_error(std::string("argument \"") + name + "\" must be a list");
  std::vector<std::string> out;
  for (const Json& item : *it) {
    if (!item.is_string()) return make_error(std::string("argument \"") + name + "\" must hold strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// An operation on the one string argument "path".
OperationHandler on_path(std::function<Json(const std::string&, const Json& args)> op) {
  return [op = std::move(op)](App&, const CommandRequest& request, const Responder& respond) {
    auto path = string_arg(request.args, "path");
    if (!path) return respond(path.error());
    respond(op(*path, request.args));
  };
}

void resolve(App&, const CommandRequest& request, const Responder& respond) {
  auto parts = string_list_arg(request.args, "paths");
  if (!parts) return respond(parts.error());
  // With a null buffer glibc allocates the result, hence the free below. It is null when the
  // working directory cannot be determined, and the root stands in.
  char* cwd = getcwd(nullptr, 0);
  const std::string here = cwd ? cwd : "/";
  std::free(cwd);
  respond(Json(path_resolve(*parts, here)));
}

void resolve_directory(App& app, const CommandRequest& request, const Responder& respond) {
  auto name = string_arg(request.args, "directory");
  if (!name) return respond(name.error());
  auto base = known_directory(*name, app.config().identity.identifier);
  if (!base) return respond(base.error());
  auto sub = optional_string_arg(request.args, "path");
  if (!sub) return respond(sub.error());
  // The emptiness test also guards the dereference of an absent "path". An absolute "path" still
  // lands below the base, because path_join does not restart.
  respond(Json(sub->value_or("").empty() ? *base : path_join({*base, **sub})));
}

}  // namespace

void add_path_operations(const AddOperation& add) {
  add("path.normalize", on_path([](const std::string& p, const Json&) { return Json(path_normalize(p)); }));
  add("path.dirname", on_path([](const std::string& p, const Json&) { return Json(path_dirname(p)); }));
  add("path.extname", on_path([](const std::string& p, const Json&) { return Json(path_extname(p)); }));
  add("path.is_absolute",
      on_path([](const std::string& p, const Json&) { return Json(path_is_absolute(p)); }));
  add("path.basename", on_path([](const std::string& p, const Json& args) {
        // A missing "ext", or one that is not a string, means no stripping and is not reported as
        // an error.
        auto ext = args.find("ext");
        return Json(path_basename(p, ext != args.end() && ext->is_string() ? ext->get<std::string>() : ""));
      }));
  add("path.join", [](App&, const CommandRequest& request, const Responder& respond) {
    auto parts = string_list_arg(request.args, "paths");
    if (!parts) return respond(parts.error());
    respond(Json(path_join(*parts)));
  });
  add("path.resolve", resolve);
  add("path.resolve_directory", resolve_directory);
}

}  // namespace platform::gtk
