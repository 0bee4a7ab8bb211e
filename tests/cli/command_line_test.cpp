// Runs of the program that end before the message: what they must leave
// alone. The byte-exact texts are in the end-to-end cases (e2e/cases/driver-*).
#include <gtest/gtest.h>

#include "support/program_runner.h"

namespace {

// More than a pipe holds, so a writer sees whether the program read it.
const std::string kLargeInput(1 << 20, 'x');

TEST(CommandLine, EarlyEndsLeaveStandardInputUnread) {
  qmtest::TempDir dir;
  const std::string bad_conf = dir.file("bad.conf", "delete_exe perhaps\n");
  const struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-s"}, 0},
      {{"-s", "-v", "-c", dir.path() + "/none.conf"}, 0},
      {{"-h"}, 0},
      {{"-V"}, 0},
      {{"-a", "-g"}, 255},
      {{"-q"}, 255},
      {{"-c", bad_conf}, 255},
  };
  for (const auto& c : cases) {
    qmtest::ProgramRun run;
    run.args = c.args;
    run.input = kLargeInput;
    run.input_through_pipe = true;
    const qmtest::ProgramResult result = qmtest::run_quillmoth(run);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_FALSE(result.input_consumed) << c.args[0];
    EXPECT_EQ(result.out.empty(), c.args[0] != "-h" && c.args[0] != "-V") << c.args[0];
  }
}

// The long, abbreviated and grouped forms of -p; -p CMD and -pCMD are end-to-end cases.
TEST(CommandLine, PipeCommandForms) {
  const struct Case {
    std::vector<std::string> args;
    const char* shown;
  } cases[] = {
      {{"-s", "--pipe=cmd", "--", "x"}, "{cmd|--|x}"},
      {{"-s", "--pi", "cmd", "-h"}, "{cmd|-h}"},
      {{"-sp", "-v"}, "{-v}"},
  };
  for (const auto& c : cases) {
    qmtest::ProgramRun run;
    run.args = c.args;
    const qmtest::ProgramResult result = qmtest::run_quillmoth(run);
    EXPECT_EQ(result.status, 0) << c.shown;
    EXPECT_NE(result.err.find(std::string("Writing output to: \n  ") + c.shown + "\nFilter mode: \n  badlist\n"),
              std::string::npos)
        << result.err;
  }
}

}  // namespace
