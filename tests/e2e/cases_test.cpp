// Fixture-driven end-to-end cases. Each directory under e2e/cases holds:
//   args             the command-line words, one per line (optional)
//   input            standard input (optional: empty)
//   expected_stdout  standard output, byte for byte (optional: empty)
//   expected_stderr  standard error, byte for byte (optional: empty)
//   expected_status  the exit code (optional: 0)
// The program runs with the case directory as its working directory, so a
// case can carry its own configuration file and name it with -c.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/case_name.h"
#include "support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using qmtest::read_file;

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(std::string(QM_TEST_DIR) + "/e2e/cases"))
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

class FixtureCase : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureCase, MatchesExpectedOutput) {
  const std::string dir = std::string(QM_TEST_DIR) + "/e2e/cases/" + GetParam();
  qmtest::ProgramRun run;
  run.args = lines_of(read_file(dir + "/args"));
  run.input = read_file(dir + "/input");
  run.cwd = dir;
  const std::string status_text = read_file(dir + "/expected_status");
  const int expected_status = status_text.empty() ? 0 : std::stoi(status_text);

  qmtest::ProgramResult result = qmtest::run_quillmoth(run);
  EXPECT_EQ(result.out, read_file(dir + "/expected_stdout")) << "standard output of " << GetParam();
  EXPECT_EQ(result.err, read_file(dir + "/expected_stderr")) << "standard error of " << GetParam();
  EXPECT_EQ(result.status, expected_status) << "exit code of " << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Cases, FixtureCase, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           return qmtest::case_name(param_info.param);
                         });

}  // namespace
