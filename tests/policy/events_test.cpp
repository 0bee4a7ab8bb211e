#include "policy/events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "policy/policy_fixtures.h"
#include "support/program_runner.h"

namespace qm {
namespace {

std::string recorded(RunState& run, FilterAction action, std::string_view text) {
  testing::internal::CaptureStderr();
  record_event(run, action, text);
  return testing::internal::GetCapturedStderr();
}

std::string recorded_kill(RunState& run, std::string_view text) {
  testing::internal::CaptureStderr();
  kill_message(run, text);
  return testing::internal::GetCapturedStderr();
}

struct Counts {
  int filtered, deleted, renamed;
};

void expect_counts(const RunState& run, Counts want) {
  EXPECT_EQ(run.counters.filtered_count, want.filtered);
  EXPECT_EQ(run.counters.deleted_count, want.deleted);
  EXPECT_EQ(run.counters.renamed_count, want.renamed);
  EXPECT_EQ(run.counters.banned_count, 0);
  EXPECT_EQ(run.counters.exec_count, 0);
}

TEST(RecordEvent, CountsByAction) {
  const struct {
    FilterAction action;
    Counts counts;
  } cases[] = {
      {FilterAction::rename, {1, 0, 1}},
      {FilterAction::delete_, {1, 1, 0}},
      {FilterAction::kill, {1, 0, 0}},
      {FilterAction::skip, {0, 0, 0}},
      {FilterAction::undefined, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(filter_action_name(c.action));
    RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::kill);
    EXPECT_EQ(recorded(run, c.action, "x.exe"), "");  // not verbose: nothing written
    expect_counts(run, c.counts);
  }
}

TEST(RecordEvent, OneRenamedOneDeletedAndASkip) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::rename);
  record_event(run, FilterAction::rename, "a.exe");
  record_event(run, FilterAction::delete_, "b.exe");
  record_event(run, FilterAction::skip, "[forged Delivered-To header]");
  record_event(run, FilterAction::rename, "[encoded attachment body]");
  expect_counts(run, {3, 1, 2});
}

TEST(RecordEvent, VerboseLineCarriesSavedMessageIdLine) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::rename);
  run.options.verbose = 1;
  run.message_id.assign("Message-ID: <a1@example.org>\r\n");
  EXPECT_EQ(recorded(run, FilterAction::skip, "[forged Delivered-To header]"),
            "skip \"[forged Delivered-To header]\" in Message-ID: <a1@example.org>\r\n");
  expect_counts(run, {0, 0, 0});

  // Without a saved line nothing follows "in ", not even a line end; the
  // text is written by its length, NUL bytes included.
  run.message_id.clear();
  EXPECT_EQ(recorded(run, FilterAction::rename, std::string_view("a\0b.exe", 7)),
            std::string("rename \"a\0b.exe\" in ", 20));
  EXPECT_EQ(recorded(run, FilterAction::undefined, ""), "undefined \"\" in ");
  expect_counts(run, {2, 0, 1});
}

TEST(WarnNotActing, WarnsUnderVerbose) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::delete_);
  for (int verbose : {0, 1}) {
    run.options.verbose = verbose;
    testing::internal::CaptureStderr();
    warn_not_acting(run, "Can't rename inside ZIP", "dir/x.exe");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              verbose ? "WARNING: Not acting on file - Can't rename inside ZIP: dir/x.exe\n" : "");
  }
  expect_counts(run, {0, 0, 0});
}

// A kill records its event and marks the message; it reads nothing and
// ends nothing: the front end decides what happens to the rest of the input.
TEST(KillMessage, RecordsTheEventAndMarksTheMessage) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::kill);
  run.options.verbose = 1;
  run.message_id.assign("Message-ID: <kill@example>\n");
  EXPECT_EQ(recorded_kill(run, "setup.exe"), "kill \"setup.exe\" in Message-ID: <kill@example>\n");
  EXPECT_TRUE(run.killed);
  expect_counts(run, {1, 0, 0});
}

}  // namespace
}  // namespace qm
