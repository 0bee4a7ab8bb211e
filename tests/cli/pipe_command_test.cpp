#include "cli/pipe_command.h"
#include "util/writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/program_runner.h"

namespace qm {
namespace {

// Owns the words of a command line for the vector of pointers the pipe takes.
struct Command {
  std::vector<std::string> words;
  std::vector<char*> argv;
  explicit Command(std::vector<std::string> w) : words(std::move(w)) {
    for (auto& word : words) argv.push_back(word.data());
  }
};

struct Closed {
  int result;
  int exit_code;
};

// Starts the command, writes `input` into it and closes it; exit_code keeps
// 42 unless closing delivered one.
Closed run_command(const std::vector<std::string>& words, const std::string& input, int spool_fd = -1) {
  Command cmd(words);
  pid_t child = 0;
  int fd = open_pipe_command(cmd.argv, child, spool_fd);
  EXPECT_GE(fd, 0);
  EXPECT_GT(child, 0);
  if (fd < 0) return {-2, 42};
  Writer out(fd);
  out.write(input);
  out.flush();
  Closed c{0, 42};
  c.result = close_pipe_command(fd, child, c.exit_code);
  return c;
}

TEST(PipeCommand, DeliversTheInputAndCollectsTheExitCode) {
  qmtest::TempDir dir;
  const std::string file = dir.path() + "/got";
  auto c = run_command({"sh", "-c", "cat > \"$1\"; exit 3", "sh", file}, "line one\nline two\n");
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_EQ(qmtest::read_file(file), "line one\nline two\n");
}

TEST(PipeCommand, MissingCommandEndsTheChildWith255) {
  testing::internal::CaptureStderr();
  auto c = run_command({"qm-no-such-command-here"}, "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error executing pipe command: qm-no-such-command-here\n");
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.exit_code, 255);
}

TEST(PipeCommand, CommandEndedByASignalLeavesTheExitCode) {
  auto c = run_command({"sh", "-c", "cat >/dev/null; kill -KILL $$"}, "x\n");
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.exit_code, 42);
}

TEST(PipeCommand, SpoolIsNotInheritedByTheCommand) {
  FILE* spool = std::tmpfile();
  ASSERT_NE(spool, nullptr);
  const std::string fd = std::to_string(fileno(spool));
  // Exit 0 only when the descriptor cannot be read in the command.
  auto c = run_command({"sh", "-c", "exec 2>/dev/null; if true <&" + fd + "; then exit 1; fi; exit 0"}, "", fileno(spool));
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.exit_code, 0);
  std::fclose(spool);
}

TEST(PipeCommand, NoCommandNoChild) {
  pid_t child = 0;
  EXPECT_EQ(open_pipe_command({}, child), -1);
  EXPECT_EQ(child, -1);
}

}  // namespace
}  // namespace qm

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>


namespace qm {
namespace {

// A run that pipes its message to `cmd`.
RunState run_for(const Command& cmd) {
  Settings s;
  s.pipe_argv = cmd.argv;
  return RunState(make_policy(std::move(s)));
}

// A delivery that fails part way must not leave the command to finish with
// what it got: it is stopped before it sees the end of its input.
TEST(PipeOutput, IncompleteMessageStopsTheCommand) {
  qmtest::TempDir dir;
  const std::string done = dir.path() + "/done";
  Command cmd({"sh", "-c", "cat > /dev/null; touch \"$0\"", done});
  RunState run = run_for(cmd);
  PipeOutput output(run, -1);
  const int fd = output.open();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "Subject: s\n", 11), 11);
  EXPECT_FALSE(output.close(false));
  for (int i = 0; i < 10 && !qmtest::file_exists(done); ++i) ::usleep(50 * 1000);
  EXPECT_FALSE(qmtest::file_exists(done)) << "the command went on with part of the message";
}

TEST(PipeOutput, TakesTheMessageOnlyWithExitCodeZero) {
  const struct {
    const char* script;
    bool taken;
  } cases[] = {{"cat > /dev/null", true}, {"cat > /dev/null; exit 1", false}, {"kill -9 $$", false}};
  // A command that is gone already refuses the write: no SIGPIPE for the test.
  auto* previous = std::signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Command cmd({"sh", "-c", c.script});
    RunState run = run_for(cmd);
    PipeOutput output(run, -1);
    const int fd = output.open();
    ASSERT_GE(fd, 0);
    (void)::write(fd, "x\n", 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(output.close(true), c.taken);
    testing::internal::GetCapturedStderr();
  }
  std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace qm
