/*
 * Sends whole messages through the filter pass and checks which body lines are dropped when an
 * executable's signature turns up, in base64 or after a uuencode begin line. Each test completes
 * kHead with its own blank line and body, then compares the spool and often the counters. Settings
 * are changed in a callback given to run_filter.
 */
#include "filter/content_inspection.h"

#include <gtest/gtest.h>

#include <string>

#include "support/filter_harness.h"

namespace qm {
namespace {

using qmtest::run_filter;

const std::string kHead = "Subject: x\n\n--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n";

std::string body_lines(int n, const char* fill = "QUJDRA==") {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(fill) + "\n";
  return s;
}

TEST(ExecutableCheck, Base64SignatureDeletesUpToTheBoundary) {
  auto out = run_filter(kHead + "\nTVpQAAIAAAAEAA8A\nAAAA\n--b--\n");
  EXPECT_EQ(out.spool, kHead + "\n--b--\n");
  EXPECT_EQ(out.run.counters.exec_count, 1);
  EXPECT_EQ(out.run.counters.filtered_count, 1);
  EXPECT_EQ(out.run.counters.deleted_count, 1);
  // The body was deleted although the action is still rename: delete_exe switches this check, not
  // the action.
  EXPECT_EQ(out.run.settings.current_action, FilterAction::rename);
}

TEST(ExecutableCheck, WindowIsTenLinesFromTheLineThatEndsTheBlock) {
  // The blank line and nine body lines are looked at; the eleventh is not.
  std::string seen = kHead + "\n" + body_lines(8) + "TVqQ\nAAAA\n\nafter\n";
  // One blank line and eight fillers put the signature on line ten. The deletion starts there, so
  // the fillers stay, and it stops at the next blank line, which stays too.
  EXPECT_EQ(run_filter(seen).spool, kHead + "\n" + body_lines(8) + "\nafter\n");
  std::string unseen = kHead + "\n" + body_lines(9) + "TVqQ\n";
  auto out = run_filter(unseen);
  EXPECT_EQ(out.spool, unseen);
  EXPECT_EQ(out.run.counters.exec_count, 0);
}

TEST(ExecutableCheck, SwitchedOffChecksNothing) {
  std::string m = kHead + "\nTVqQAAMA\n";
  auto out = run_filter(m, [](RunState& r) {
    r.settings.delete_exe = YesNo::no;
    r.settings.kill_exe = YesNo::no;
  });
  EXPECT_EQ(out.spool, m);
  EXPECT_EQ(out.run.counters.filtered_count, 0);
}

TEST(ExecutableCheck, AFindingLeavesTheWindowOpen) {
  auto out = run_filter(kHead + "\nTVqQ\n\nTVoA\nAAAA\n\nend of it\n");
  // Both signature lines and AAAA go, while the three blank lines remain. Each finding is counted
  // by itself.
  EXPECT_EQ(out.spool, kHead + "\n\n\nend of it\n");
  EXPECT_EQ(out.run.counters.exec_count, 2);
  EXPECT_EQ(out.run.counters.deleted_count, 2);
}

TEST(ExecutableCheck, UuencodedSignatureAfterABeginLine) {
  auto out = run_filter("Subject: x\n\nbegin 644 notes.txt\nM35J0``\nM``\n`\nend\ntail\n");
  EXPECT_EQ(out.spool, "Subject: x\n\nbegin 600 notes.txt\nend\ntail\n");
  EXPECT_EQ(out.run.counters.exec_count, 1);
}

TEST(ExecutableCheck, Base64LineThatLooksUuencodedDropsToTheEnd) {
  // Characters two to four of a base64 line happen to read 35H.
  auto out = run_filter(kHead + "\nA35Hxxxx\nmore\n\n--b--\n");
  EXPECT_EQ(out.spool, kHead + "\n");
}

TEST(ExecutableCheck, KillExeAbsorbsTheMessage) {
  // The kill ends the process, so the run needs the child process that EXPECT_EXIT provides.
  EXPECT_EXIT(
      {
        run_filter(kHead + "\nTVqQAAMA\n", [](RunState& r) {
          r.settings.kill_exe = YesNo::yes;
          r.options.filter_exit_code = 77;
        }, false);
      },
      ::testing::ExitedWithCode(77), "");
}

}  // namespace
}  // namespace qm
