// The web views' tuning switches: what each value names, and what reaches the web
// processes.
#include "web_tuning.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace platform::gtk;

// Checks how the text of the tuning switches becomes values, and how those values become WebKit
// settings or environment variables. The parsers give nullopt for text they do not know, and the
// functions that prepare the environment leave a variable alone when it already has a value. The
// tests change this process's own environment, so they clear or set the variables they look at
// first. For the toolkit the order is prepare, then end.
TEST(AccelerationPolicy, NamesAndUnknownValues) {
  EXPECT_EQ(acceleration_policy_named("never"), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(acceleration_policy_named("on-demand"), WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
  EXPECT_EQ(acceleration_policy_named("always"), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  // Names match whole and in exact case: a capital, an underscore for the hyphen or a trailing
  // space is enough to be refused.
  for (const char* value : {"", "Never", "on_demand", "gpu", "never "}) {
    EXPECT_EQ(acceleration_policy_named(value), std::nullopt) << value;
  }
}

TEST(MemoryPressureSwitch, ReadsLimitAndPollInterval) {
  // The form is a limit, then optionally a colon and a poll interval. "160" leaves the interval at
  // 0, which stands for not given, and "off" is a known value that yields the empty
  // MemoryPressure, not nullopt.
  const std::pair<const char*, MemoryPressure> accepted[] = {
      {"off", {}},
      {"160", {160, 0}},
      {"160:5", {160, 5}},
      {"1:1", {1, 1}},
      {"1048576:86400", {1u << 20, 86400}},
  };
  for (const auto& [value, expected] : accepted) {
    auto got = memory_pressure_named(value);
    ASSERT_TRUE(got.has_value()) << value;
    EXPECT_EQ(*got, expected) << value;
  }
  // 1048577 and 86401 are one past the largest accepted values, and the twenty nines do not fit in
  // 64 bits. A written interval of 0 is refused, although 0 is what a missing one is stored as.
  for (const char* value :
       {"", "0", "0:5", "160:", "160:0", ":5", "-1", "160:-5", "1.5", "160:2.5", "160 ", "1048577", "160:86401",
        "99999999999999999999", "160:5:5", "on"}) {
    EXPECT_EQ(memory_pressure_named(value), std::nullopt) << value;
  }
}

TEST(MemoryPressureSwitch, SettingsCarryTheValuesOrAreLeftToWebKit) {
  // Switched off means no settings object at all, so a caller must be ready for null.
  EXPECT_EQ(new_memory_pressure_settings(MemoryPressure{}), nullptr);

  WebKitMemoryPressureSettings* limited = new_memory_pressure_settings({200, 0});
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(limited), 200u);
  const double default_poll = webkit_memory_pressure_settings_get_poll_interval(limited);
  EXPECT_GT(default_poll, 0);  // WebKit's own interval stays
  webkit_memory_pressure_settings_free(limited);

  // An interval other than 0 is handed on as it is. The settings belong to the caller, who frees
  // them.
  WebKitMemoryPressureSettings* polled = new_memory_pressure_settings({200, 7});
  EXPECT_EQ(webkit_memory_pressure_settings_get_poll_interval(polled), 7.0);
  webkit_memory_pressure_settings_free(polled);
}

TEST(ScriptTiersSwitch, NamesAndEngineOptions) {
  EXPECT_EQ(script_tiers_named("all"), ScriptTiers::kAll);
  EXPECT_EQ(script_tiers_named("baseline"), ScriptTiers::kBaseline);
  EXPECT_EQ(script_tiers_named("off"), ScriptTiers::kNone);
  for (const char* value : {"", "on", "OFF", "dfg", "none"}) EXPECT_EQ(script_tiers_named(value), std::nullopt) << value;

  using Options = std::vector<std::pair<std::string, std::string>>;
  auto options = [](ScriptTiers tiers) {
    Options out;
    for (const auto& [name, value] : script_tier_options(tiers)) out.emplace_back(name, value);
    return out;
  };
  EXPECT_EQ(options(ScriptTiers::kAll), Options{});
  // Baseline turns off the two optimizing tiers and leaves the JIT on; with no tiers, the one
  // option that turns off the whole JIT is enough. The order of the options counts in this
  // comparison.
  EXPECT_EQ(options(ScriptTiers::kBaseline), (Options{{"JSC_useDFGJIT", "false"}, {"JSC_useFTLJIT", "false"}}));
  EXPECT_EQ(options(ScriptTiers::kNone), (Options{{"JSC_useJIT", "false"}}));
}

// The web processes inherit the host's environment; a value set there by hand wins.
TEST(ScriptTiersSwitch, EnvironmentOfTheWebProcessesKeepsWhatIsSetByHand) {
  unsetenv("JSC_useDFGJIT");
  // "true" is the opposite of what baseline would write, so an overwrite would show.
  setenv("JSC_useFTLJIT", "true", 1);
  setenv("NEMLA_WEBVIEW_JIT", "baseline", 1);
  prepare_web_process_environment();
  EXPECT_STREQ(std::getenv("JSC_useDFGJIT"), "false");
  EXPECT_STREQ(std::getenv("JSC_useFTLJIT"), "true");

  unsetenv("JSC_useJIT");
  setenv("NEMLA_WEBVIEW_JIT", "all", 1);
  prepare_web_process_environment();
  EXPECT_EQ(std::getenv("JSC_useJIT"), nullptr);

  // An unknown value falls back to the default, and says so.
  unsetenv("NEMLA_WEBVIEW_JIT");
  // Taken from the function with the switch unset, so the test holds whichever tier is the
  // default.
  const ScriptTiers fallback = script_tiers();
  setenv("NEMLA_WEBVIEW_JIT", "fast", 1);
  testing::internal::CaptureStderr();
  // The warning has to come from this very call, so the switch must be read afresh and not
  // remembered from the call above.
  EXPECT_EQ(script_tiers(), fallback);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("NEMLA_WEBVIEW_JIT=fast"), std::string::npos);

  for (const char* name : {"JSC_useDFGJIT", "JSC_useFTLJIT", "NEMLA_WEBVIEW_JIT"}) unsetenv(name);
}

TEST(ToolkitOptions, OnlyThePolicyNeverTurnsTheGlProbesOff) {
  using Options = std::vector<std::pair<std::string, std::string>>;
  auto options = [](WebKitHardwareAccelerationPolicy policy) {
    Options out;
    for (const auto& [name, value] : toolkit_options(policy)) out.emplace_back(name, value);
    return out;
  };
  EXPECT_EQ(options(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER),
            (Options{{"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}}));
  EXPECT_EQ(options(WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND), Options{});
  EXPECT_EQ(options(WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS), Options{});
}

// The toolkit reads them when it starts; a value set by hand wins.
TEST(ToolkitOptions, EnvironmentKeepsWhatIsSetByHand) {
  // The values expected below are those of the "never" policy; under another policy nothing would
  // be written.
  if (acceleration_policy() != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER) GTEST_SKIP() << "NEMLA_WEBVIEW_GPU is set";
  unsetenv("GDK_GL");
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  prepare_toolkit_environment();
  EXPECT_STREQ(std::getenv("GDK_GL"), "disable");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  // Once the toolkit has started, what only its start reads goes again; the renderer's
  // switch stays for the web views.
  end_toolkit_start_environment();
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");

  // A value set by hand is neither replaced nor taken out.
  setenv("GDK_GL", "always", 1);
  // The round before did write GDK_GL itself and took it out again. That must not carry over to
  // this round, where the value is the user's.
  prepare_toolkit_environment();
  end_toolkit_start_environment();
  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  for (const char* name : {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"}) unsetenv(name);
}

}  // namespace
