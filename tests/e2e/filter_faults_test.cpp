// End-to-end runs of the filter pass where the message must not be
// delivered: a killed message, an input that cannot be read, a spool that
// cannot be written.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <string>

#include "support/case_name.h"
#include "support/program_runner.h"

namespace {

using qmtest::ProgramRun;
using qmtest::run_quillmoth;

// A message with an .exe attachment, padded past what a pipe holds, so a
// program that stops reading early is noticed.
std::string large_exe_message() {
  std::string m =
      "From: a@example.org\nMessage-ID: <kill@example.org>\nSubject: s\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
      "Content-Type: application/octet-stream; name=\"setup.exe\"\n\n";
  for (int i = 0; i < 4000; ++i) m += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\n";
  return m + "--b--\n";
}

class KilledMessage : public ::testing::TestWithParam<bool> {};

TEST_P(KilledMessage, IsConsumedWholeAndNotDelivered) {
  qmtest::TempDir dir;
  ProgramRun run;
  run.args = {"-c", dir.file("empty.conf", ""), "-k", "-v"};
  if (GetParam()) run.args.push_back("-e");
  run.input = large_exe_message();
  run.input_through_pipe = true;
  auto r = run_quillmoth(run);
  EXPECT_TRUE(r.input_consumed);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, GetParam() ? 77 : 0);
  EXPECT_NE(r.err.find("kill \"setup.exe\" in Message-ID: <kill@example.org>\n"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutExcode, KilledMessage, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "with_excode" : "without_excode");
                         });

TEST(FilterFaults, UnreadableInputIsATemporaryFailure) {
  qmtest::TempDir dir;
  ProgramRun run;
  run.args = {"-c", dir.file("empty.conf", "")};
  run.stdin_path = dir.path();  // a directory: every read fails
  auto r = run_quillmoth(run);
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.out, "");
}

TEST(FilterFaults, SpoolThatCannotBeWrittenIsATemporaryFailure) {
  qmtest::TempDir dir;
  ProgramRun run;
  run.args = {"-c", dir.file("empty.conf", "")};
  run.input = large_exe_message();
  run.in_child = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
  };
  auto r = run_quillmoth(run);
  EXPECT_EQ(r.status, 75);
  EXPECT_EQ(r.out, "");
}

}  // namespace
