#include "config/shared_options.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

std::string long_names(const OptionTable& t) {
  std::string names;
  for (const option* o = t.long_options(); o->name; ++o) names += std::string(o->name) + (o->has_arg ? "=" : "") + " ";
  return names;
}

// The order string decides the order of both tables; an own option replaces
// the shared one of its letter, and a shared one left out of the order comes
// last, so no front end loses it.
TEST(OptionTable, OrderOverrideAndForgottenSharedOptions) {
  const OptionEntry own[] = {{'k', "kill", optional_argument}, {'p', "socket", required_argument}, {'V', "version", 0}};
  const OptionTable t("pVabcdgkr", own);
  EXPECT_STREQ(t.short_options(), "p:Vabc:dgk::rl");
  EXPECT_EQ(long_names(t), "socket= version all badlist config= delete goodlist kill= rename loop ");
  const option* end = t.long_options();
  while (end->name) ++end;
  EXPECT_EQ(end->has_arg, 0);
  EXPECT_EQ(end->val, 0);
}

TEST(TakeSharedOption, EffectsAndASecondModeOrAction) {
  struct Case {
    const char* letters;
    SharedOptionResult last;
    FilterMode mode;
    FilterAction action;
    bool loop;
  } cases[] = {
      {"a", SharedOptionResult::taken, FilterMode::all, FilterAction::undefined, false},
      {"gk", SharedOptionResult::taken, FilterMode::goodlist, FilterAction::kill, false},
      {"bdl", SharedOptionResult::taken, FilterMode::badlist, FilterAction::delete_, true},
      {"rr", SharedOptionResult::failed, FilterMode::undefined, FilterAction::rename, false},
      {"ab", SharedOptionResult::failed, FilterMode::all, FilterAction::undefined, false},
      {"e", SharedOptionResult::not_shared, FilterMode::undefined, FilterAction::undefined, false},
  };
  for (const Case& c : cases) {
    RunSetup run;
    SharedOptionResult last = SharedOptionResult::taken;
    testing::internal::CaptureStderr();
    for (const char* l = c.letters; *l; ++l) last = take_shared_option(*l, nullptr, run);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(last, c.last) << c.letters;
    EXPECT_EQ(run.settings.filter_mode, c.mode) << c.letters;
    EXPECT_EQ(run.settings.filter_action, c.action) << c.letters;
    EXPECT_EQ(run.options.loop != 0, c.loop) << c.letters;
    EXPECT_EQ(err.empty(), c.last != SharedOptionResult::failed) << c.letters << ": " << err;
  }
  RunSetup run;
  char path[] = "site.conf";
  EXPECT_EQ(take_shared_option('c', path, run), SharedOptionResult::taken);
  EXPECT_EQ(run.settings.config_file, path);
}

}  // namespace
}  // namespace qm
