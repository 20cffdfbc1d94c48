// The command check: which page may call which operation, and the opener's URL scope.
#include "platform/command_check.h"

#include <optional>

namespace platform {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A URL split at its scheme: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ),
// then ":". The scheme is lower-cased; the rest is kept as it stands.
struct SchemeSplit {
  std::string scheme;
  std::string_view rest;
};

std::optional<SchemeSplit> split_scheme(std::string_view url) {
  if (url.empty() || !is_alpha(url[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < url.size() &&
         (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  if (i >= url.size() || url[i] != ':') return std::nullopt;
  SchemeSplit split;
  split.scheme.reserve(i);
  for (std::size_t k = 0; k < i; ++k) split.scheme.push_back(lower(url[k]));
  split.rest = url.substr(i + 1);
  return split;
}

// Spaces and control characters never appear in a well-formed URL.
bool has_forbidden_characters(std::string_view url) {
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one remembered star: linear in practice, never recursive.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_platform_operation(std::string_view name) { return name.find('.') != std::string_view::npos; }

CheckResult check_command(const std::vector<WindowClass>& classes, std::string_view name,
                          std::string_view label, bool local_page, std::string_view target) {
  if (!local_page) {
    return {CheckOutcome::RefusedRemote,
            "operation \"" + std::string(name) + "\" is not permitted for a remote page"};
  }
  const std::string op(name);
  const auto refused = [&] {
    return CheckResult{CheckOutcome::RefusedWindow,
                       "operation \"" + op + "\" is not permitted for window \"" + std::string(label) + "\""};
  };
  if (!is_platform_operation(name)) {
    // A window of no class keeps the host's commands; a class may withhold them.
    for (const WindowClass& cls : classes) {
      if (glob_match(cls.label_pattern, label) && !cls.host_commands) return refused();
    }
    return {CheckOutcome::HostCommand, {}};
  }
  const bool other_window = !target.empty() && target != label;
  for (const WindowClass& cls : classes) {
    if (!glob_match(cls.label_pattern, label) || cls.permitted_operations.count(op) == 0) continue;
    if (other_window && cls.own_window_operations.count(op) != 0) {
      return {CheckOutcome::RefusedWindow, "operation \"" + op + "\" of window \"" + std::string(label) +
                                               "\" may act only on its own window, not on \"" +
                                               std::string(target) + "\""};
    }
    return {CheckOutcome::Permitted, {}};
  }
  return refused();
}

bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url) {
  if (has_forbidden_characters(url)) return false;
  auto parsed = split_scheme(url);
  if (!parsed) return false;
  for (const std::string& pattern : patterns) {
    auto want = split_scheme(pattern);
    if (!want) continue;  // a pattern must name its scheme
    if (want->scheme == parsed->scheme && glob_match(want->rest, parsed->rest)) return true;
  }
  return false;
}

}  // namespace platform
