// Runs a service's page script in a simulated page (Node with jsdom from the
// project's node_modules) and returns what the test scenario printed.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "fake_app.h"

namespace fake {

inline bool page_runner_available() {
  gchar* node = g_find_program_in_path("node");
  bool ok = node != nullptr && std::filesystem::exists(std::string(NEMLA_SOURCE_DIR) + "/node_modules/jsdom");
  g_free(node);
  return ok;
}

// `scenario` is the body of an async function that sees:
//   window     the jsdom window at nemla-app://localhost/index.html,
//   calls      every window.__NEMLA__.invoke call as [cmd, args],
//   answers    a map from command name to the value (or Error) invoke answers,
//   install()  runs the page script (after the global page object exists),
//   settle()   lets pending promises run;
// it returns a JSON value, which becomes the result.
inline std::optional<nlohmann::json> run_page_script(const std::string& page_script,
                                                     const std::string& scenario,
                                                     bool with_page_object = true) {
  TempDir dir;
  std::ofstream(dir.sub("script.js")) << page_script;
  std::ofstream(dir.sub("run.mjs"))
      << "import { createRequire } from 'node:module';\n"
         "import { readFileSync } from 'node:fs';\n"
         "const require = createRequire('" NEMLA_SOURCE_DIR
         "/package.json');\n"
         "const { JSDOM } = require('jsdom');\n"
         "const dom = new JSDOM('<!doctype html><body></body>', { url: 'nemla-app://localhost/index.html', "
         "runScripts: 'outside-only' });\n"
         "const window = dom.window;\n"
         "const calls = [];\n"
         "const answers = {};\n"
         "if ("
      << (with_page_object ? "true" : "false")
      << ") window.__NEMLA__ = { invoke(cmd, args) { calls.push([cmd, args === undefined ? null : args]);\n"
         "  const a = answers[cmd]; return a instanceof Error ? Promise.reject(a) : Promise.resolve(a === "
         "undefined ? "
         "null : a); } };\n"
         "const install = () => window.eval(readFileSync('"
      << dir.sub("script.js")
      << "', 'utf8'));\n"
         "const settle = () => new Promise((r) => setTimeout(r, 0));\n"
         "const result = await (async () => {\n"
      << scenario
      << "\n})();\n"
         "process.stdout.write(JSON.stringify(result));\n";
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  std::string run = dir.sub("run.mjs");
  const gchar* argv[] = {"node", run.c_str(), nullptr};
  bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                          &out, &err, &status, nullptr);
  std::optional<nlohmann::json> result;
  if (ran && g_spawn_check_wait_status(status, nullptr)) {
    auto parsed = nlohmann::json::parse(out ? out : "", nullptr, false);
    if (!parsed.is_discarded()) result = parsed;
  }
  if (!result && err) ADD_FAILURE() << "page script run failed: " << err;
  g_free(out);
  g_free(err);
  return result;
}

}  // namespace fake
