/*
 * Checks how policy events reach the counters and the log. An event writes one line to the log, if
 * the run has one, and raises the counters that fit its action; a warning only writes a line, and
 * a kill also marks the run. Each test builds a fresh run, so its counts start from zero.
 */
#include "policy/events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "policy/policy_fixtures.h"

namespace qm {
namespace {

using Lines = std::vector<std::string>;

struct Counts {
  int filtered, deleted, renamed;
};

// The banned and exec counters must stay at zero throughout, since recording an event does not
// touch them.
void expect_counts(const RunState& run, Counts want) {
  EXPECT_EQ(run.counters.filtered_count, want.filtered);
  EXPECT_EQ(run.counters.deleted_count, want.deleted);
  EXPECT_EQ(run.counters.renamed_count, want.renamed);
  EXPECT_EQ(run.counters.banned_count, 0);
  EXPECT_EQ(run.counters.exec_count, 0);
}

// Every action but skip raises the filtered count; rename and delete_ also raise their own. The
// run is configured with kill, which shows that the action passed in decides.
TEST(RecordEvent, CountsByAction) {
  const struct {
    FilterAction action;
    Counts counts;
  } cases[] = {
      {FilterAction::rename, {1, 0, 1}}, {FilterAction::delete_, {1, 1, 0}},   {FilterAction::kill, {1, 0, 0}},
      {FilterAction::skip, {0, 0, 0}},   {FilterAction::undefined, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(filter_action_name(c.action));
    RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::kill);
    record_event(run, c.action, "x.exe");  // no event log: counted all the same
    expect_counts(run, c.counts);
  }
}

TEST(RecordEvent, EveryEventGoesToTheLogWithItsAction) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::rename);
  qmtest::RecordingLog log;
  run.log = &log;
  record_event(run, FilterAction::rename, "a.exe");
  record_event(run, FilterAction::delete_, "b.exe");
  record_event(run, FilterAction::skip, "[forged Delivered-To header]");
  // The explicit length 7 keeps the NUL inside the name, and the log line must carry it too: 16
  // bytes with "rename ", the quotes and the name.
  record_event(run, FilterAction::rename, std::string_view("a\0b.exe", 7));
  EXPECT_EQ(log.lines, (Lines{"rename \"a.exe\"", "delete \"b.exe\"", "skip \"[forged Delivered-To header]\"",
                              std::string("rename \"a\0b.exe\"", 16)}));
  // Four events but three filtered, because the skip is logged without being counted: one delete
  // and two renames.
  expect_counts(run, {3, 1, 2});
}

TEST(WarnNotActing, GoesToTheLogAndCountsNothing) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::delete_);
  qmtest::RecordingLog log;
  run.log = &log;
  warn_not_acting(run, "Can't rename inside ZIP", "dir/x.exe");
  EXPECT_EQ(log.lines, Lines{"not acting: Can't rename inside ZIP: dir/x.exe"});
  expect_counts(run, {0, 0, 0});
}

// A kill records its event and marks the message; it reads nothing and
// ends nothing: the front end decides what happens to the rest of the input.
TEST(KillMessage, RecordsTheEventAndMarksTheMessage) {
  // The configured action is rename, yet the event is logged as a kill.
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::rename);
  qmtest::RecordingLog log;
  run.log = &log;
  kill_message(run, "setup.exe");
  EXPECT_EQ(log.lines, Lines{"kill \"setup.exe\""});
  EXPECT_TRUE(run.killed);
  expect_counts(run, {1, 0, 0});
}

}  // namespace
}  // namespace qm
