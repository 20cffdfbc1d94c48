// The test scripts that integration tests inject into the real program's pages.
#pragma once

#include <string>

namespace itest {

// Helpers every test script starts with: report() prints one line the test reads;
// call() answers {ok, value} or {ok:false, error} for one platform call; ready()
// waits for the main page's start sequence to finish.
inline const char* kPrelude = R"JS(
const report = (step, data) => console.log('NEMLA-TEST ' + JSON.stringify(Object.assign({ step }, data)));
const N = window.__NEMLA__;
const label = N ? N.metadata.currentWindow.label : null;
const call = async (cmd, args) => {
  try { return { ok: true, value: await N.invoke(cmd, args || {}) }; }
  catch (e) { return { ok: false, error: String((e && e.message) || e) }; }
};
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const ready = async () => {
  for (let i = 0; i < 600 && document.documentElement.dataset.ready !== '1'; i++) await pause(50);
};
)JS";

// Writes large values into the store file "credentials.json" and saves it, again
// and again; reports "writing" once twenty rounds are done. For hard kills.
inline const char* kStoreWriter = R"JS(
  if (label !== 'main') return;
  const { value } = await call('store.load', { path: 'credentials.json', autoSave: false });
  const big = 'x'.repeat(200000);
  for (let i = 1; ; i++) {
    await call('store.set', { rid: value.rid, key: 'k' + (i % 20), value: { i, big } });
    await call('store.save', { rid: value.rid });
    if (i === 20) report('writing', {});
    if (i === 40) report('still-writing', {});
  }
)JS";

inline std::string script(const std::string& body) {
  return std::string(kPrelude) + "(async () => {\n" + body + "\n})();\n";
}

}  // namespace itest
