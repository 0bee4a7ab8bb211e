/*
 * Runs small work functions through run_sandboxed and checks what reaches the calling side: the
 * findings passed to the callback, the complete flag and the failure text. The work runs in a
 * child that may crash, hang or exit while the test goes on, so what it sees comes back through
 * its sink and is judged in the parent.
 */
#include "archive/sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace qm {
namespace {

Finding named(const char* name) { return {FindingKind::name, FileType::unknown, "x.zip", name}; }

TEST(Sandbox, FindingsArriveAndAFailedChildIsNeverAnError) {
  SandboxLimits limits;
  // The loop in "hangs" never returns, so this limit is what ends that case.
  limits.time = std::chrono::milliseconds(1500);
  const struct {
    const char* what;
    SandboxWork work;
    bool complete;
    const char* failure;
  } cases[] = {
      {"finishes",
       [](const FindingSink& s) {
         s(named("a.txt"));
         return InspectionUse{7, 1};
       },
       true, ""},
      {"crashes",
       [](const FindingSink& s) {
         s(named("a.txt"));
         // abort() need not flush stdio buffers, so they are emptied first.
         std::fflush(nullptr);
         std::abort();
         return InspectionUse{};
       },
       false, "reader crashed"},
      {"hangs",
       [](const FindingSink& s) {
         s(named("a.txt"));
         for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
         return InspectionUse{};
       },
       false, "time limit"},
      {"exits early",
       [](const FindingSink&) {
         std::_Exit(3);
         return InspectionUse{};
       },
       false, "reader failed"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    const SandboxResult r = run_sandboxed(c.work, limits, [&](const Finding& f) { got.push_back(f.name); });
    EXPECT_EQ(r.complete, c.complete) << c.what;
    EXPECT_EQ(r.failure, c.failure) << c.what;
    // This child exits before it uses its sink, so no a.txt can arrive.
    if (std::string(c.what) != "exits early") {
      EXPECT_EQ(got, std::vector<std::string>{"a.txt"}) << c.what;
    }
  }
}

TEST(Sandbox, TheChildCannotOpenFiles) {
  const SandboxResult r = run_sandboxed(
      [](const FindingSink& s) {
        std::FILE* f = std::fopen("/etc/hostname", "r");
        // The outcome travels as a finding's name, because a failed expectation in the child would
        // not count in the parent.
        s(named(f ? "opened" : "refused"));
        return InspectionUse{};
      },
      SandboxLimits{}, [](const Finding& f) { EXPECT_EQ(f.name, "refused"); });
  EXPECT_TRUE(r.complete);
}

}  // namespace
}  // namespace qm
