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

std::string recorded(RunState& run, std::string_view text) {
  testing::internal::CaptureStderr();
  record_event(run, text);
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

TEST(RecordEvent, CountsByActionAndResets) {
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
    run.settings.current_action = c.action;
    EXPECT_EQ(recorded(run, "x.exe"), "");  // not verbose: nothing written
    expect_counts(run, c.counts);
    EXPECT_EQ(run.settings.current_action, FilterAction::kill);
  }
}

TEST(RecordEvent, OneRenamedOneDeletedAndASkip) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::rename);
  record_event(run, "a.exe");
  run.settings.current_action = FilterAction::delete_;  // an action letter, for one event
  record_event(run, "b.exe");
  EXPECT_EQ(run.settings.current_action, FilterAction::rename);
  run.settings.current_action = FilterAction::skip;
  record_event(run, "[forged Delivered-To header]");
  record_event(run, "[encoded attachment body]");  // back to the configured rename
  expect_counts(run, {3, 1, 2});
}

TEST(RecordEvent, VerboseLineCarriesSavedMessageIdLine) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::rename);
  run.options.verbose = 1;
  run.settings.current_action = FilterAction::skip;
  run.message_id.assign("Message-ID: <a1@example.org>\r\n");
  EXPECT_EQ(recorded(run, "[forged Delivered-To header]"),
            "skip \"[forged Delivered-To header]\" in Message-ID: <a1@example.org>\r\n");
  expect_counts(run, {0, 0, 0});

  // Without a saved line nothing follows "in ", not even a line end; the
  // text is written by its length, NUL bytes included.
  run.message_id.clear();
  EXPECT_EQ(recorded(run, std::string_view("a\0b.exe", 7)), std::string("rename \"a\0b.exe\" in ", 20));
  run.settings.current_action = FilterAction::undefined;
  EXPECT_EQ(recorded(run, ""), "undefined \"\" in ");
  expect_counts(run, {2, 0, 1});
}

TEST(WarnNotActing, WarnsUnderVerboseAndResets) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::delete_);
  for (int verbose : {0, 1}) {
    run.options.verbose = verbose;
    run.settings.current_action = FilterAction::rename;
    testing::internal::CaptureStderr();
    warn_not_acting(run, "Can't rename inside ZIP", "dir/x.exe");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              verbose ? "WARNING: Not acting on file - Can't rename inside ZIP: dir/x.exe\n" : "");
    EXPECT_EQ(run.settings.current_action, FilterAction::delete_);
  }
  expect_counts(run, {0, 0, 0});
}

// The message comes through a pipe holding far more than one pipe buffer,
// fed by a writer process, so only a reader that goes on to the end lets
// the writer finish. Afterwards whatever the killed run left is counted.
class KillMessageDeathTest : public testing::TestWithParam<int> {
 protected:
  static constexpr std::size_t kInputSize = 300 * 1024 + 7;

  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    writer_ = ::fork();
    ASSERT_GE(writer_, 0);
    if (writer_ == 0) {
      ::close(fds[0]);
      std::string input(kInputSize, '\0');
      for (std::size_t i = 0; i < input.size(); ++i) input[i] = "line\n\0x"[i % 7];
      std::size_t done = 0;
      while (done < input.size()) {
        ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
        if (n <= 0) ::_exit(1);
        done += static_cast<std::size_t>(n);
      }
      ::_exit(0);
    }
    ::close(fds[1]);
    input_fd_ = fds[0];
  }

  // Bytes the killed run did not read; then the writer must have finished.
  std::size_t left_unread() {
    std::size_t left = 0;
    char block[4096];
    for (ssize_t n; (n = ::read(input_fd_, block, sizeof block)) > 0;) left += static_cast<std::size_t>(n);
    ::close(input_fd_);
    int status = 0;
    EXPECT_EQ(::waitpid(writer_, &status, 0), writer_);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return left;
  }

  pid_t writer_ = -1;
  int input_fd_ = -1;
};

TEST_P(KillMessageDeathTest, ConsumesAllInputWritesNoOutputAndExits) {
  const int exit_code = GetParam();
  qmtest::TempDir dir;
  const std::string out_path = dir.file("stdout", "");
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::kill);
  run.options.verbose = 1;
  run.options.filter_exit_code = exit_code;
  run.message_id.assign("Message-ID: <kill@example>\n");
  run.input_fd = input_fd_;

  EXPECT_EXIT(
      {
        std::fflush(stdout);
        int out = ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(99);
        kill_message(run, "setup.exe");
      },
      testing::ExitedWithCode(exit_code), "^kill \"setup\\.exe\" in Message-ID: <kill@example>\n$");

  EXPECT_EQ(left_unread(), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(out_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

INSTANTIATE_TEST_SUITE_P(ExitCodes, KillMessageDeathTest, testing::Values(0, 77));

}  // namespace
}  // namespace qm
