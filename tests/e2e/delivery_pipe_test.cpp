// End-to-end delivery: into pipe commands that take the message, refuse it,
// stop reading or die, and to standard outputs that cannot take it. Every
// way of not delivering must end with 75.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/version.h"
#include "support/program_runner.h"

namespace {

using qmtest::ProgramRun;
using qmtest::run_quillmoth;

const std::string kMessage = "From: a@example.org\nSubject: hi\n\nbody\n";
const std::string kDelivered =
    "From: a@example.org\nSubject: hi\n"
    "X-Filtered-With: " +
    std::string(qm::kVersionText) + "\nX-QuillMoth-Info: mode=badlist action=rename count=0\n\nbody\n";

// Far more than a pipe and the output buffer hold together.
std::string large_message() {
  std::string m = "From: a@example.org\n\n";
  for (int i = 0; i < 20000; ++i) m += "a line of body text that fills the pipe quickly\n";
  return m;
}

// A run with an empty configuration file, so no warning about a missing one.
struct DeliveryRun {
  qmtest::TempDir dir;
  ProgramRun program;
  explicit DeliveryRun(std::vector<std::string> args, std::string input = kMessage) {
    program.args = {"-c", dir.file("empty.conf", "")};
    program.args.insert(program.args.end(), args.begin(), args.end());
    program.input = std::move(input);
  }
};

TEST(DeliveryPipe, CatPassesTheMessageThrough) {
  DeliveryRun run({"-v", "-p", "cat"});
  auto r = run_quillmoth(run.program);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kDelivered);
  EXPECT_NE(r.err.find("pipe command exitcode: 0x0\n"), std::string::npos) << r.err;
}

TEST(DeliveryPipe, CommandWithArgumentsWritingAFile) {
  for (bool stdout_closed : {false, true}) {
    SCOPED_TRACE(stdout_closed ? "standard output closed" : "standard output open");
    DeliveryRun run({"-p", "sh", "-c", "cat > \"$0\""});
    const std::string file = run.dir.path() + "/delivered";
    run.program.args.push_back(file);
    run.program.close_stdout = stdout_closed;
    auto r = run_quillmoth(run.program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(qmtest::read_file(file), kDelivered);
  }
}

TEST(DeliveryPipe, CommandExitingWithOneFailsTheDelivery) {
  // The command takes the whole message first: a command that exits before
  // reading may meet the write as a broken pipe instead (75 all the same).
  DeliveryRun run({"-v", "-p", "sh", "-c", "cat > /dev/null; exit 1"});
  auto r = run_quillmoth(run.program);
  EXPECT_EQ(r.status, 75);
  EXPECT_NE(r.err.find("pipe command exitcode: 0x1\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Error closing pipe command"), std::string::npos) << r.err;
}

TEST(DeliveryPipe, MissingCommandIsReportedAndFails) {
  for (const std::string& input : {kMessage, large_message()}) {
    DeliveryRun run({"-p", "qm-no-such-command-here", "-x"}, input);
    auto r = run_quillmoth(run.program);
    EXPECT_EQ(r.status, 75);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error executing pipe command: qm-no-such-command-here\n"), std::string::npos) << r.err;
  }
}

TEST(DeliveryPipe, CommandThatStopsReadingIsABrokenPipe) {
  DeliveryRun run({"-p", "true"}, large_message());
  auto r = run_quillmoth(run.program);
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.err, "Caught SIGPIPE; pipe stopped accepting data\n");
}

TEST(DeliveryPipe, CommandKilledByASignal) {
  DeliveryRun run({"-v", "-p", "sh", "-c", "cat >/dev/null; kill -KILL $$"});
  auto r = run_quillmoth(run.program);
  EXPECT_EQ(r.status, 75);
  EXPECT_NE(r.err.find("Error closing pipe command: sh\npipe command exitcode: 0xFFFFFFFF\n"), std::string::npos) << r.err;
}

// The program ended by a signal while it writes a large message into the
// command: the command must never see the end of its input and go on as if
// it had the whole message. It records what it got in "part" and then, only
// after the end of its input, "end"; it waits before reading so that the
// program is stuck in the middle of the message when the signal comes. The
// command is also a shell pipeline whose last process reads the input: the
// program then runs as a mail system starts it, leading its own process group
// (a mail system's SIGKILL goes to that whole group).
TEST(DeliveryPipe, ProgramKilledMidMessageNeverLetsTheCommandFinish) {
  struct Case {
    const char* what;
    const char* record;
    bool group_leader;
    std::vector<int> signals;
  } cases[] = {
      {"one process",
       "touch \"$0/started\"; sleep 1; cat > \"$0/part\"; echo $? > \"$0/end\"",
       false,
       {SIGTERM, SIGKILL, SIGINT, SIGHUP}},
      {"a pipeline",
       "touch \"$0/started\"; cat | { sleep 1; cat > \"$0/part\"; echo $? > \"$0/end\"; }",
       true,
       {SIGTERM, SIGINT, SIGHUP}},
  };
  std::string message = "From: a@example.org\nSubject: big\n\n";
  while (message.size() < 5'000'000) message += "a line of body text that the command takes slowly\n";
  for (const Case& c : cases) {
    for (int sig : c.signals) {
      SCOPED_TRACE(std::string(c.what) + ", " + strsignal(sig));
      qmtest::TempDir dir;
      const std::string input = dir.file("in.eml", message);
      const std::string conf = dir.file("empty.conf", "");
      const char* other = std::getenv("QM_TEST_BINARY");
      const std::string binary = other && *other ? other : QM_BINARY;
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (c.group_leader && ::setpgid(0, 0) != 0) ::_exit(126);
        const int fd = ::open(input.c_str(), O_RDONLY);
        if (fd < 0 || ::dup2(fd, STDIN_FILENO) < 0) ::_exit(126);
        ::execl(binary.c_str(), "quillmoth", "-c", conf.c_str(), "-p", "sh", "-c", c.record, dir.path().c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
      }
      for (int i = 0; i < 500 && !qmtest::file_exists(dir.path() + "/started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(qmtest::file_exists(dir.path() + "/started"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the pipe is full by now
      ::kill(pid, sig);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (sig == SIGKILL) {
        EXPECT_TRUE(WIFSIGNALED(status));
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 75) << status;
      }
      // Long enough for a command left running to wake, read and finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      EXPECT_FALSE(qmtest::file_exists(dir.path() + "/end"))
          << "the command finished on " << qmtest::read_file(dir.path() + "/part").size() << " of about " << message.size()
          << " bytes";
    }
  }
}

// Standard output that takes nothing: the message is not delivered, however
// small it is (a small one only fails when the output is flushed).
TEST(DeliveryStdout, OutputThatCannotTakeTheMessage) {
  for (const std::string& input : {kMessage, large_message()}) {
    for (bool closed : {false, true}) {
      SCOPED_TRACE(closed ? "closed" : "/dev/full");
      DeliveryRun run({}, input);
      if (closed) {
        run.program.close_stdout = true;
      } else {
        run.program.stdout_path = "/dev/full";
      }
      auto r = run_quillmoth(run.program);
      EXPECT_EQ(r.status, 75);
    }
  }
}

}  // namespace
