/*
 * Checks which argument lists the deep link service takes as a link and what it does with one. The
 * same table runs twice, as the application's start arguments and as a list handed over later,
 * because both must follow one rule: exactly one argument after the program, and it must be a link
 * of a configured scheme. A start link waits until it is asked for, while a handed-over link is
 * also emitted as an event.
 */
#include <gtest/gtest.h>

#include "fake_app.h"
#include "platform/services.h"

namespace {

using platform::Json;

const std::string kProgram = "/usr/bin/nemla-operator";
// The escaped %3D%3D at the end must come back undecoded, since the tests compare the whole link
// as given.
const std::string kLink = "nemla-operator://auth/callback?token=abc&user=eyJuIjoxfQ%3D%3D";

struct ArgsCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> expected;  // the current links afterwards (empty: none)
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

// An accepted link keeps its spelling, even when its scheme matches in another case. The refused
// rows break the rule in different ways: a second argument makes the list too long even if it is a
// link, "nemla-operatorx" merely begins like the scheme, and a space or line break refuses the
// argument instead of being trimmed.
std::vector<ArgsCase> arg_cases() {
  return {
      {"one_link", {kProgram, kLink}, {kLink}},
      {"scheme_in_other_case",
       {kProgram, "NEMLA-Operator://auth/callback?token=x"},
       {"NEMLA-Operator://auth/callback?token=x"}},
      {"scheme_without_slashes", {kProgram, "nemla-operator:auth"}, {"nemla-operator:auth"}},
      {"program_only", {kProgram}, {}},
      {"nothing_at_all", {}, {}},
      {"two_links", {kProgram, kLink, kLink}, {}},
      {"link_after_option", {kProgram, "--minimized", kLink}, {}},
      {"other_scheme", {kProgram, "https://example.com/"}, {}},
      {"scheme_as_prefix_only", {kProgram, "nemla-operatorx://auth"}, {}},
      {"link_behind_option_name", {kProgram, "--url=nemla-operator://auth"}, {}},
      {"not_a_url", {kProgram, "nemla-operator"}, {}},
      {"space_inside", {kProgram, "nemla-operator://auth/call back"}, {}},
      {"line_break_inside", {kProgram, "nemla-operator://auth\n"}, {}},
      {"leading_space", {kProgram, " nemla-operator://auth"}, {}},
  };
}

class DeepLinkArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(DeepLinkArgs, StartTakesTheOnlyArgumentWhenItIsALinkOfTheScheme) {
  fake::FakeApp app;
  app.mutable_config().deep_link.schemes = {"nemla-operator"};
  app.set_args(GetParam().args);
  auto service = platform::make_deep_link_service();
  ASSERT_TRUE(service->start(app).ok());
  EXPECT_EQ(service->current(), GetParam().expected);
  EXPECT_TRUE(app.emitted().empty()) << "a start link is read by the page, not announced";

  fake::Operations ops(*service);
  auto current = ops.call(app, "deep_link.get_current");
  ASSERT_TRUE(current.ok());
  // Without a link the operation answers null, not an empty array; with one it still answers an
  // array.
  EXPECT_EQ(*current, GetParam().expected.empty() ? Json(nullptr) : Json(GetParam().expected));
}

TEST_P(DeepLinkArgs, HandedOverArgumentsFollowTheSameRuleAndAreAnnounced) {
  fake::FakeApp app;
  app.mutable_config().deep_link.schemes = {"nemla-operator"};
  // FakeApp's default arguments hold just the program, so a link seen below can come from
  // handle_args alone.
  auto service = platform::make_deep_link_service();
  ASSERT_TRUE(service->start(app).ok());
  service->handle_args(GetParam().args);
  EXPECT_EQ(service->current(), GetParam().expected);
  auto emitted = app.emitted();
  if (GetParam().expected.empty()) {
    EXPECT_TRUE(emitted.empty());
  } else {
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].event, "deep-link://new-url");
    EXPECT_EQ(emitted[0].payload, Json(GetParam().expected));
    EXPECT_EQ(emitted[0].source, "") << "sent by the host";
    EXPECT_EQ(emitted[0].target, "") << "to every window";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeepLinkArgs, ::testing::ValuesIn(arg_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeepLink, ServiceName) { EXPECT_EQ(platform::make_deep_link_service()->name(), "deep-link"); }

TEST(DeepLink, AnIgnoredListKeepsTheCurrentLinkAndANewLinkReplacesIt) {
  fake::FakeApp app;
  app.mutable_config().deep_link.schemes = {"nemla-operator"};
  app.set_args({kProgram, kLink});
  auto service = platform::make_deep_link_service();
  ASSERT_TRUE(service->start(app).ok());

  // A refused list must change nothing: the start link stays and no event goes out, which the
  // count of one at the end confirms.
  service->handle_args({kProgram, "https://example.com/"});
  EXPECT_EQ(service->current(), std::vector<std::string>{kLink});

  const std::string second = "nemla-operator://auth/callback?token=second";
  service->handle_args({kProgram, second});
  EXPECT_EQ(service->current(), std::vector<std::string>{second});
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].payload, Json::array({second}));
}

TEST(DeepLink, SchemesComeFromTheConfigurationInAnyCase) {
  fake::FakeApp app;
  app.mutable_config().deep_link.schemes = {"Other-App", "nemla-operator"};
  auto service = platform::make_deep_link_service();
  ASSERT_TRUE(service->start(app).ok());
  service->handle_args({kProgram, "other-app://open"});
  EXPECT_EQ(service->current(), std::vector<std::string>{"other-app://open"});

  // This app's schemes are left as they are by default, so even the link used in the other tests
  // is refused.
  fake::FakeApp none;
  auto unconfigured = platform::make_deep_link_service();
  ASSERT_TRUE(unconfigured->start(none).ok());
  unconfigured->handle_args({kProgram, kLink});
  EXPECT_TRUE(unconfigured->current().empty()) << "no configured scheme: nothing is a link";
}

}  // namespace
