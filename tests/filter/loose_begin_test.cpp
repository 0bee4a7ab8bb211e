/*
 * Checks the two judgements made on a begin line without a numeric mode, whether the line has that
 * shape and whether a uuencoded data line follows, and then runs whole messages through the filter
 * to see both at work.
 */
#include "filter/loose_begin.h"

#include <gtest/gtest.h>

#include <string>

#include "support/filter_harness.h"

namespace qm {
namespace {

// For "rwx y.bat" either the whole rest or what follows the first word may be the name, so both
// come back; with a single word the second is empty.
TEST(LooseBegin, ScansBeginLinesWithoutAModeNumber) {
  const struct {
    std::string_view line;
    bool scans;
    std::string_view whole, after_mode;
  } cases[] = {
      {"begin x.exe\n", true, "x.exe", ""}, {"BEGIN\trwx y.bat\r\n", true, "rwx y.bat", "y.bat"},
      {"begin abc\n", true, "abc", ""},     {"begin 644 x.exe\n", false, "", ""},
      {"begin -1 x.exe\n", false, "", ""},  {"begin \n", false, "", ""},
      {"beginx.exe\n", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string_view whole, after_mode;
    EXPECT_EQ(scan_loose_begin(c.line, whole, after_mode), c.scans) << c.line;
    if (!c.scans) continue;
    EXPECT_EQ(whole, c.whole) << c.line;
    EXPECT_EQ(after_mode, c.after_mode) << c.line;
  }
}

TEST(LooseBegin, TellsUuencodedDataLines) {
  EXPECT_TRUE(is_uu_data_line("+:&5L;&\\@=V]R;&0`\n"));  // 11 bytes
  // The length character less 32 gives the byte count: # is 35, so 3 bytes in 4 characters.
  EXPECT_TRUE(is_uu_data_line("#35J0\r\n"));
  EXPECT_TRUE(is_uu_data_line("#35J0X\n"));  // one character more
  EXPECT_FALSE(is_uu_data_line("`\n"));      // the end of the data
  // M is 77, so 45 bytes, which need 60 characters.
  EXPECT_FALSE(is_uu_data_line("M35J0\n"));  // too short for its length byte
  EXPECT_FALSE(is_uu_data_line("#abcd\n"));  // outside the alphabet
  EXPECT_FALSE(is_uu_data_line("is text\n"));
}

TEST(LooseBegin, IsJudgedWhenDataFollows) {
  auto out = qmtest::run_filter("\nbegin x.exe\n#35J0\n`\nend\nbegin with this.exe\nis text\n");
  EXPECT_EQ(out.spool, "\nbegin 600 x_exe.bad\n#35J0\n`\nend\nbegin with this.exe\nis text\n");
  auto deleted = qmtest::run_filter("\nbegin rw x.exe\n#35J0\n`\nend\n",
                                    [](qmtest::RunConfig& r) { r.settings.filter_action = FilterAction::delete_; });
  // The data goes, the begin and end lines stay.
  EXPECT_EQ(deleted.spool, "\nbegin 600 rw x_exe.bad\nend\n");
}

}  // namespace
}  // namespace qm
