// The text of an XDG autostart entry.
#include "autostart.h"

namespace platform::autostart {
namespace {

// Builds the entry text in two layers of escaping. quote_exec_arg first protects each argument on
// the Exec line, then entry_text joins them and passes the whole line through escape_string_value.
// The order matters because a reader undoes the layers in reverse: the argument a$b becomes "a\$b"
// and is stored as "a\\$b".
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::string quote_exec_arg(std::string_view arg) {
  // An empty argument has to become a pair of quotes, or it would vanish from the line. A percent
  // sign alone needs no quotes: 50% becomes 50%%.
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

std::string escape_string_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        // Key file readers drop blanks after the equals sign, so only a space at index 0 needs the
        // escape.
        out += (i == 0 ? "\\s" : " ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string entry_text(const std::string& product_name, const std::vector<std::string>& argv) {
  std::string exec;
  for (const auto& a : argv) {
    if (!exec.empty()) exec.push_back(' ');
    exec += quote_exec_arg(a);
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         escape_string_value(product_name) +
         "\n"
         "Exec=" +
         escape_string_value(exec) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

}  // namespace platform::autostart
