// Build-time tool: embeds the front end's build folder into the program.
//
//   asset_gen <dist-dir> <out.cpp> [--depfile <file.d> --target <name>] [--function <name>]
//
// Writes a C++ source with one brotli stream per file (quality 11, largest standard
// window), the AssetEntry table sorted by path bytes, and the script hashes: for
// every ".js" file, in path byte order, "'sha256-<Base64 of SHA-256>'" of its text
// with CR LF and lone CR written as LF. The output is written to a temporary file and
// renamed, so a failed run never leaves a half-written source behind.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Options {
  fs::path dist;
  fs::path out;
  fs::path depfile;
  std::string dep_target;
  std::string function = "nemla::embedded_asset_table";
};

struct File {
  std::string key;  // "/assets/app.js"
  fs::path source;
  Bytes served;
  Bytes stored;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

Options parse_args(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--depfile")
      o.depfile = value();
    else if (a == "--target")
      o.dep_target = value();
    else if (a == "--function")
      o.function = value();
    else
      positional.push_back(a);
  }
  if (positional.size() != 2)
    fail("usage: asset_gen <dist-dir> <out.cpp> [--depfile f --target t] [--function ns::name]");
  o.dist = positional[0];
  o.out = positional[1];
  return o;
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read " + p.string());
  return b;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80)
      n = 0;
    else if (c >= 0xC2 && c <= 0xDF)
      n = 1;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else
      return false;
    if (i + n >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if (b < lo || b > hi) return false;
      lo = 0x80, hi = 0xBF;
    }
    i += n + 1;
  }
  return true;
}

// Every page request is decoded to UTF-8 before the look-up, so a key that is not
// valid UTF-8, or that holds an empty, "." or ".." part, could never be served.
void check_key(const std::string& key) {
  if (!valid_utf8(key)) fail("file name is not valid UTF-8: " + key);
  std::stringstream parts(key.substr(1));
  for (std::string part; std::getline(parts, part, '/');)
    if (part.empty() || part == "." || part == "..") fail("file path cannot be served: " + key);
}

Bytes compress(const Bytes& in) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0) cap = in.size() + 1024;  // the bound overflowed; let the encoder report
  Bytes out(cap);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, in.size(),
                             in.data(), &size, out.data()))
    fail("brotli compression failed");
  out.resize(size);
  return out;
}

// The stored stream must give back the exact bytes, ending at the end of the body.
void verify_round_trip(const File& f) {
  Bytes back(f.served.size());
  std::size_t size = back.size();
  if (BrotliDecoderDecompress(f.stored.size(), f.stored.data(), &size, back.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != f.served.size() || back != f.served)
    fail("brotli round trip failed for " + f.key);
}

std::vector<File> collect(const fs::path& dist, std::vector<fs::path>& inputs) {
  if (!fs::is_directory(dist)) fail("front-end build folder not found: " + dist.string());
  std::vector<File> files;
  inputs.push_back(dist);
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (entry.is_directory()) inputs.push_back(entry.path());
    if (!entry.is_regular_file()) continue;
    File f;
    f.source = entry.path();
    f.key = "/" + fs::relative(entry.path(), dist).generic_string();
    check_key(f.key);
    f.served = read_file(f.source);
    f.stored = compress(f.served);
    verify_round_trip(f);
    inputs.push_back(f.source);
    files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  bool has_index =
      std::any_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; });
  if (!has_index) fail("the front-end build has no index.html: " + dist.string());
  return files;
}

std::string script_hash(const Bytes& text) {
  Bytes normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normal.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normal.push_back(text[i]);
    }
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, normal.data(), normal.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

bool is_script(const std::string& key) {
  return key.size() >= 3 && key.compare(key.size() - 3, 3, ".js") == 0;
}

// A C++ string literal; every byte outside plain printable ASCII as a 3-digit octal escape.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

void write_body(std::ostream& os, std::size_t index, const File& f) {
  os << "// " << f.key << ": " << f.stored.size() << " stored, " << f.served.size() << " served\n";
  os << "alignas(16) const std::uint8_t kBody" << index << "[] = {";
  for (std::size_t i = 0; i < f.stored.size(); ++i) {
    if (i % 20 == 0) os << "\n   ";
    os << ' ' << static_cast<unsigned>(f.stored[i]) << ',';
  }
  os << "\n};\n\n";
}

void split_function(const std::string& qualified, std::string& ns, std::string& name) {
  auto cut = qualified.rfind("::");
  ns = cut == std::string::npos ? "" : qualified.substr(0, cut);
  name = cut == std::string::npos ? qualified : qualified.substr(cut + 2);
}

std::string generate(const std::vector<File>& files, const std::string& function) {
  std::ostringstream os;
  std::size_t stored = 0, served = 0;
  for (const File& f : files) stored += f.stored.size(), served += f.served.size();
  os << "// Generated by asset_gen from the front end's build folder. Do not edit.\n"
     << "// " << files.size() << " files: " << stored << " bytes stored, " << served << " bytes served.\n"
     << "#include <cstddef>\n#include <cstdint>\n\n#include \"platform/config.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) write_body(os, i, files[i]);
  os << "const platform::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i)
    os << "    {" << literal(files[i].key) << ", kBody" << i << ", sizeof kBody" << i << "},\n";
  os << "};\n\nconst char* const kScriptHashes[] = {\n";
  std::size_t scripts = 0;
  for (const File& f : files)
    if (is_script(f.key))
      os << "    " << literal(script_hash(f.served)) << ",  // " << f.key << "\n", ++scripts;
  if (scripts == 0) os << "    nullptr,\n";
  os << "};\n\n}  // namespace\n\n";
  std::string ns, name;
  split_function(function, ns, name);
  if (!ns.empty()) os << "namespace " << ns << " {\n\n";
  os << "platform::AssetTable " << name << "() {\n"
     << "  platform::AssetTable table;\n"
     << "  table.entries = kEntries;\n"
     << "  table.count = " << files.size() << ";\n"
     << "  table.script_hashes.assign(kScriptHashes, kScriptHashes + " << scripts << ");\n"
     << "  return table;\n}\n";
  if (!ns.empty()) os << "\n}  // namespace " << ns << "\n";
  return os.str();
}

// Writes `text` next to `path` and renames it into place.
void write_atomically(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, path);
}

std::string depfile_escape(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

std::string depfile_text(const std::string& target, const std::vector<fs::path>& inputs) {
  std::string text = depfile_escape(target) + ":";
  for (const fs::path& p : inputs) text += " \\\n  " + depfile_escape(fs::absolute(p).string());
  return text + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (sodium_init() < 0) fail("libsodium failed to start");
    Options o = parse_args(argc, argv);
    std::vector<fs::path> inputs;
    std::vector<File> files = collect(o.dist, inputs);
    write_atomically(o.out, generate(files, o.function));
    if (!o.depfile.empty())
      write_atomically(o.depfile, depfile_text(o.dep_target.empty() ? o.out.string() : o.dep_target, inputs));
    std::size_t stored = 0, served = 0;
    for (const File& f : files) stored += f.stored.size(), served += f.served.size();
    std::cout << "asset_gen: " << files.size() << " files, " << stored << " bytes stored, " << served
              << " bytes served -> " << o.out.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "asset_gen: " << e.what() << "\n";
    return 1;
  }
}
