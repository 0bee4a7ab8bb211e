// Part headers read strictly inside a body: the read ends at the first line
// that is no header line, and everything from there stays where it was,
// while a name hidden in the lines read is still caught. Then the other
// places readers find names in: Content-Location, begin lines without a
// mode, a header that runs into a delimiter.
#include <gtest/gtest.h>

#include <string>

#include "support/filter_harness.h"

namespace qm {
namespace {

using namespace std::string_literals;
using qmtest::run_filter;

// Ends with the blank line that closes the message header, so whatever a case appends starts the
// body, with its first delimiter at the start of a line.
const std::string kMulti = "From: a@b\nContent-Type: multipart/mixed; boundary=\"b\"\n\n";
// The four header lines put in place of a header whose name was hidden or given twice. They carry
// no blank line of their own, so the cases add one wherever body text has to follow.
const std::string kGeneric =
    "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
    "\tfilename=\"filename.bad\"\n";

// Where a name is caught, the header lines read are replaced by the generic block and a blank
// line, even if the input had no blank line there; without it the text that follows would be read
// as more header. So "name=x.txt; name=y.exe" followed at once by "the rest of the text" becomes
// the block, a blank line and that same text. A name given twice is enough, even when both end in
// .txt. When the input ends inside the header, other fields come first, a missing line end is
// added, and no blank line follows.
TEST(StrictReadingInABody, KeepsTheTextAndCatchesHiddenNames) {
  // Twelve plain lines that push a Content- line deep into a text body. They must stay more than
  // the executable check looks at, or the deep cases would test nothing beyond the shallow ones.
  std::string lines;
  for (int i = 0; i < 12; ++i) lines += "line\n";
  const struct {
    const char* what;
    // A std::string, so that the case with a NUL keeps the bytes after it; its literal needs the s
    // suffix, since a plain one would end at the NUL.
    std::string input;
    std::string spool;  // empty: as it came
  } cases[] = {
      {"an empty part header, then lines shaped like fields and text that holds the letters",
       kMulti + "--b\n\nDear: friend (note\nplease read the name list below\nitem one\nAttn: x\n\nlast line\n--b--\n", ""},
      {"a plain message whose body line begins with Content- and is no field",
       "From: a@b\nSubject: t\n\nHello,\nContent-Type (and its name parameter) is what you asked about.\n"
       "It tells the reader the type.\nBye\n",
       ""},
      {"a plain text line after a Content- line of no name", "From: a@b\n\nContent-Type: text/plain\nname the file\n", ""},
      {"after an empty header: its blank line stays, the text after the hidden name too",
       kMulti + "--b\n\nContent-Disposition: attachment; filename(c)=\"x.js\"\nsee the list\n\nbody\n--b--\n",
       kMulti + "--b\n\n" + kGeneric + "\nsee the list\n\nbody\n--b--\n"},
      {"a body line that begins with Content- and repeats the name",
       "From: a@b\n\nHello\nContent-Type: a/b; name=x.txt; name=y.exe\nthe rest of the text\nlast\n",
       "From: a@b\n\nHello\n" + kGeneric + "\nthe rest of the text\nlast\n"},
      {"the first body line names a Content field and hides a NUL",
       kMulti + "--b\nContent-Type: text/plain\n\nX-Content-Type: a/b;\0 name=x.js\ntext after\n--b--\n"s,
       kMulti + "--b\nContent-Type: text/plain\n\n" + kGeneric + "\ntext after\n--b--\n"},
      {"a folded Content- header in a body, its continuation read with it",
       kMulti + "--b\nContent-Type: text/plain\n\nContent-Type: text/plain;\n\tname=\"x.txt\"; name=\"y.txt\"\n"
                "  and more\ntext after\n--b--\n",
       kMulti + "--b\nContent-Type: text/plain\n\n" + kGeneric + "\ntext after\n--b--\n"},
      {"a Content- line of no colon and its continuation line of one hide a name",
       kMulti + "--b\n\r\nContent-Transfer-Encoding: filename=base64\nContent-Type(\n c): a/b; "
                "name=\"=?utf-8?b?eC5iYXQ=?=\"\nContent-Disposition: attachment; filename=x.bat\n\nQUJD\n--b--\n",
       kMulti + "--b\n\r\n" + kGeneric + "\n" + kGeneric + "\nQUJD\n--b--\n"},
      {"after the close delimiter, a Content- line whose continuation holds the colon and the name",
       kMulti + "--b--\nContent-\n\t: a/b; name=\"x.zip\"\n" + std::string(70, 'x') + "\n",
       kMulti + "--b--\n" + kGeneric + "\n" + std::string(70, 'x') + "\n"},
      {"the same in the epilogue of a nested multipart: the text and the outer delimiter stay",
       kMulti + "--b\nContent-Type: multipart/mixed; boundary=c\n\n--c\n\nin\n--c--\nContent-\n\t: a/b; name=\"x.zip\"\n"
                "xxxx\nmore\n--b--\n",
       kMulti + "--b\nContent-Type: multipart/mixed; boundary=c\n\n--c\n\nin\n--c--\n" + kGeneric +
           "\nxxxx\nmore\n--b--\n"},
      {"the same deep in a text body, past the lines the executable check looks at",
       kMulti + "--b\nContent-Type: text/plain\n\n" + lines + "Content-\n\t: a/b; name=\"x.zip\"\nxxxx\n--b--\n",
       kMulti + "--b\nContent-Type: text/plain\n\n" + lines + kGeneric + "\nxxxx\n--b--\n"},
      {"a Content- field that no block takes, deep in a text body: the text and the delimiter stay",
       kMulti + "--b\nContent-Type: text/plain\n\n" + lines + "Content-Typen:name\nxxxx\n--b--\n",
       kMulti + "--b\nContent-Type: text/plain\n\n" + lines + kGeneric + "\nxxxx\n--b--\n"},
      {"a header the input ends in, its last line without a line end",
       kMulti + "--b\nContent-Type: a/b; name=x.txt; name=y.txt\nX-Last: 1", kMulti + "--b\nX-Last: 1\n" + kGeneric},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = run_filter(c.input);
    // The result is 1 for messages left alone as well as for changed ones, so only the spool tells
    // the two apart.
    EXPECT_EQ(out.result, 1);
    // Since empty stands for unchanged, this table cannot express a spool that should come out
    // empty.
    EXPECT_EQ(out.spool, c.spool.empty() ? c.input : c.spool);
  }
}

// Content-Location gives the name only when the part has none of its own: from d/run.exe?x=1 the
// query and the path are cut, run.exe is judged, and the field goes together with the old
// Content-Type. Beside name="run.txt" it stays as it is, and so it does on a multipart part. A
// named header is written anew even if its name is harmless: a.txt comes back quoted in both
// Content-Type and Content-Disposition. A begin line counts only with a data line after it.
TEST(NamesReadersFind, AreJudged) {
  // What run.exe turns into: the dot before the extension becomes an underscore and .bad is
  // appended.
  const std::string kRenamed =
      "Content-Type: application/unknown;\n\tname=\"run_exe.bad\"\n"
      "Content-Disposition: attachment;\n\tfilename=\"run_exe.bad\"\n";
  const struct {
    const char* what;
    std::string input;
    std::string spool;  // empty: as it came
  } cases[] = {
      {"the last path segment of Content-Location, without its query",
       kMulti + "--b\nContent-Type: application/octet-stream\nContent-Location: \"http://x.example/d/run.exe?x=1\"\n"
                "X-Other: 1\n\nQUJD\n--b--\n",
       kMulti + "--b\nX-Other: 1\n" + kRenamed + "\nQUJD\n--b--\n"},
      {"Content-Location of a multipart part",
       kMulti + "--b\nContent-Type: multipart/mixed; boundary=c\n"
                "Content-Location: run.exe\n\n--c--\n--b--\n",
       ""},
      {"Content-Location beside a name of the part's own",
       kMulti + "--b\nContent-Type: a/b; name=\"run.txt\"\nContent-Location: run.exe\n\nQUJD\n--b--\n",
       kMulti + "--b\nContent-Type: a/b;\n\tname=\"run.txt\"\nContent-Disposition: attachment;\n"
                "\tfilename=\"run.txt\"\nContent-Location: run.exe\n\nQUJD\n--b--\n"},
      {"a named header that runs into a delimiter gets its blank line",
       kMulti + "--b\nContent-Type: a/b; name=a.txt\n--b\n\nx\n--b--\n",
       kMulti + "--b\nContent-Type: a/b;\n\tname=\"a.txt\"\nContent-Disposition: attachment;\n"
                "\tfilename=\"a.txt\"\n\n--b\n\nx\n--b--\n"},
      {"a begin line with a mode of letters, then data", "From: a\n\nbegin rw run.exe\n#86)C\n`\nend\n",
       "From: a\n\nbegin 600 rw run_exe.bad\n#86)C\n`\nend\n"},
      {"a begin line without a mode and no data after it", "From: a\n\nbegin run.exe\nsee you\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = run_filter(c.input);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.spool, c.spool.empty() ? c.input : c.spool);
  }
}

}  // namespace
}  // namespace qm
