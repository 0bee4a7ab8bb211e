// Part headers that are not clean, through the whole filter pass: judged
// under the generic name and written anew, or left alone.
#include "filter/header_rewrite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/filter_harness.h"

namespace qm {
namespace {

using namespace std::string_literals;
using qmtest::run_filter;
using Configure = std::function<void(RunState&)>;

const std::string kMulti = "Content-Type: multipart/mixed; boundary=\"b\"\n\n";
const std::string kGeneric =
    "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
    "\tfilename=\"filename.bad\"\n";
const std::string kText = "--b\nContent-Type: text/plain\n\nkept\n--b--\n";

struct UnsureCase {
  const char* title;
  std::string input;
  std::string spool;
  Configure configure;
};

class UnsureHeader : public ::testing::TestWithParam<UnsureCase> {};

TEST_P(UnsureHeader, IsWrittenAnew) {
  const UnsureCase& c = GetParam();
  auto out = run_filter(c.input, c.configure);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.spool, c.spool);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsureHeader,
    ::testing::Values(
        UnsureCase{"a comment before the equals sign",
                   kMulti + "--b\nContent-Type: application/x\nContent-Disposition: attachment; filename(c)=\"x.exe\"\n"
                            "Content-Transfer-Encoding: base64\n\nQUJD\n" + kText,
                   kMulti + "--b\n" + kGeneric + "Content-Transfer-Encoding: base64\n\nQUJD\n" + kText, {}},
        UnsureCase{"well-formed fields stay, refused ones and Content-Location go",
                   kMulti + "--b\nX-A: 1\n  2\nContent-Location: http://x/y.exe\nContent-ID: <i@x>\n"
                            "Content-Type: a/b; name=x.exe x\nX-Mailer: rv\rX-B: 3\nContent-Transfer-Encoding: base64 x\n"
                            "\nQUJD\n" + kText,
                   kMulti + "--b\nX-A: 1\n  2\nContent-ID: <i@x>\nX-B: 3\n" + kGeneric + "\nQUJD\n" + kText, {}},
        UnsureCase{"the message header keeps its fields and its mbox line",
                   "From a@b Mon Jan  1 00:00:00 2024\nFrom: a@b\nSubject: s\nContent-Type: application/x; name=\"x.exe\"\n"
                   "Content-Type: text/plain\n\nbody\n",
                   "From a@b Mon Jan  1 00:00:00 2024\nFrom: a@b\nSubject: s\n" + kGeneric + "\nbody\n", {}},
        UnsureCase{"a header that runs into a delimiter gets its blank line",
                   kMulti + "--b\nContent-Type: a/b; name=x.js?\n" + kText,
                   kMulti + "--b\n" + kGeneric + "\n" + kText, {}},
        UnsureCase{"a name on a line that belongs to no field", kMulti + "--b\nContent-Type: a/b\nname=x.exe\n\nQUJD\n" + kText,
                   kMulti + "--b\n" + kGeneric + "\nQUJD\n" + kText, {}},
        UnsureCase{"its body goes under delete",
                   kMulti + "--b\nContent-Type: a/b; name=\"x.exe\"; name=\"y.txt\"\n\nQUJD\n\n" + kText,
                   kMulti + "--b\n" + kGeneric + "\n\n" + kText,
                   [](RunState& r) { r.settings.filter_action = FilterAction::delete_; }},
        UnsureCase{"a good name in good-list mode", kMulti + "--b\nContent-Type: a/b; name=\"a.pdf\"\nContent-Type: a/b\n\nx\n" + kText,
                   kMulti + "--b\n" + kGeneric + "\nx\n" + kText,
                   [](RunState& r) { r.settings.filter_mode = FilterMode::goodlist; }},
        UnsureCase{"a header at the end of the input", kMulti + "--b\nContent-Type: a/b; name=x.exe;;\n",
                   kMulti + "--b\n" + kGeneric, {}},
        UnsureCase{"a name only in Content-Location is judged by its last path segment",
                   kMulti + "--b\nContent-Type: application/x\nContent-Location: \"http://h/a/x.exe?q=1\"\n"
                            "Content-Transfer-Encoding: base64\n\nQUJD\n" + kText,
                   kMulti + "--b\nContent-Type: application/unknown;\n\tname=\"x_exe.bad\"\nContent-Disposition: attachment;\n"
                            "\tfilename=\"x_exe.bad\"\nContent-Transfer-Encoding: base64\n\nQUJD\n" + kText, {}},
        UnsureCase{"Content-Location of a harmless name, of a named part, of a multipart: as it was",
                   kMulti + "--b\nContent-Location: http://h/a.png\n\nx\n--b\nContent-Location: http://h/x.exe\n"
                            "Content-Type: multipart/related; boundary=c\n\n--c--\n" + kText,
                   kMulti + "--b\nContent-Location: http://h/a.png\n\nx\n--b\nContent-Location: http://h/x.exe\n"
                            "Content-Type: multipart/related; boundary=c\n\n--c--\n" + kText, {}},
        UnsureCase{"a clean named header that runs into a delimiter gets its blank line",
                   kMulti + "--b\nContent-Type: a/b; name=\"a.txt\"\n" + kText,
                   kMulti + "--b\nContent-Type: a/b;\n\tname=\"a.txt\"\nContent-Disposition: attachment;\n"
                            "\tfilename=\"a.txt\"\n\n" + kText, {}},
        UnsureCase{"an empty part header, then lines that look like header lines",
                   kMulti + "--b\n\n \n Content-Disposition: attachment;\nname= filename=\"x.bat\"\n\nQUJD\n" + kText,
                   kMulti + "--b\n" + kGeneric + "\nQUJD\n" + kText, {}},
        UnsureCase{"an empty part header, then text: as it was", kMulti + "--b\n\nmy name is\n\n" + kText,
                   kMulti + "--b\n\nmy name is\n\n" + kText, {}},
        UnsureCase{"a body line that begins like a part header",
                   kMulti + "--b\nContent-Type: text/plain\n\nContent-Type==??q?: a/b; name=\"x.exe\"\n\nQUJD\n" + kText,
                   kMulti + "--b\nContent-Type: text/plain\n\n" + kGeneric + "\nQUJD\n" + kText, {}},
        UnsureCase{"a first body line whose field name holds a Content- name",
                   kMulti + "--b\nContent-Type: text/plain\n\nname=Content-Type: a/b; name=x.js\nX-A: 1\n\nQUJD\n" + kText,
                   kMulti + "--b\nContent-Type: text/plain\n\nX-A: 1\n" + kGeneric + "\nQUJD\n" + kText, {}},
        UnsureCase{"not clean but naming nothing: as it was",
                   kMulti + "--b\nContent-Type: text/plain; charset=us-ascii (plain)\nX-A: \0\n\nx\n"s + kText,
                   kMulti + "--b\nContent-Type: text/plain; charset=us-ascii (plain)\nX-A: \0\n\nx\n"s + kText, {}},
        UnsureCase{"clean: as before",
                   kMulti + "--b\nContent-Type: a/b; name=\"a.txt\"\nX-A: 1\nContent-Disposition: inline\n\nx\n" + kText,
                   kMulti + "--b\nContent-Type: a/b;\n\tname=\"a.txt\"\nContent-Disposition: attachment;\n\tfilename=\"a.txt\"\n"
                            "X-A: 1\nContent-Disposition: inline\n\nx\n" + kText,
                   {}}));

TEST(UnsureHeader, EventTellsTheNameOrTheRefusedField) {
  auto verbose = [](RunState& r) { r.options.verbose = 1; };
  auto out = run_filter(kMulti + "--b\nContent-Type: a/b; name=\"x.exe\"\nContent-Type: c/d\n\nx\n" + kText, verbose);
  EXPECT_EQ(out.err, "rename \"unsure \"x.exe\"\" in ");
  EXPECT_EQ(out.run.counters.renamed_count, 1);
  out = run_filter(kMulti + "--b\nContent-Type: a/b\nX-A: name\nContent-Disposition : x\n\nx\n" + kText, verbose);
  EXPECT_EQ(out.err, "rename \"unsure \"Content-Disposition\"\" in ");
}

TEST(UnsureHeader, KillsUnderKill) {
  auto out = run_filter(kMulti + "--b\nContent-Type: a/b; name=\"a.txt\"; NAME=\"b.txt\"\n\nx\n" + kText, [](RunState& r) {
    r.settings.filter_action = FilterAction::kill;
    r.options.verbose = 1;
  });
  EXPECT_TRUE(out.run.killed);
  EXPECT_EQ(out.err, "kill \"unsure \"a.txtb.txt\"\" in ");  // the values as the block parser joined them
}

// A message header longer than the read-back buffer, its fields crossing
// the buffer's edge, one of them refused in the middle.
TEST(UnsureHeader, LongHeaderIsReadBackWhole) {
  std::string kept;
  for (int i = 0; i < 300; ++i) kept += "X-F" + std::to_string(i) + ": " + std::string(static_cast<std::size_t>(i % 97), 'v') + "\n";
  const std::size_t cut = kept.find('\n', 5000) + 1;
  auto out = run_filter(kept.substr(0, cut) + "bad line\n" + kept.substr(cut) + "Content-Type: a/b; name=x\n\nbody\n");
  EXPECT_EQ(out.spool, kept + kGeneric + "\nbody\n");
}

}  // namespace
}  // namespace qm
