// Where a deleted body ends, through the whole filter pass.
#include "filter/body_deletion.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "support/filter_harness.h"

namespace qm {
namespace {

using qmtest::run_filter;

// Every case runs under delete, since the default action would only rename the part and leave its
// body in place, with no end to look for.
void delete_action(qmtest::RunConfig& r) { r.settings.filter_action = FilterAction::delete_; }

// Declares b as the boundary, so --b lines delimit the parts and --b-- closes them. The pass
// leaves this header alone, so the constant can open both input and expected spool.
const std::string kMulti = "Content-Type: multipart/mixed; boundary=\"b\"\n\n";
// The part whose file name sets off the deletion. It stops after its last field, without the blank
// line that ends a header, so each case chooses how the body starts: after one blank line, after
// several or after none.
const std::string kExe = "--b\nContent-Type: application/x; name=\"x.exe\"\n";
// What kExe turns into: the type is replaced, a Content-Disposition is added, and x.exe becomes
// x_exe.bad. It too stops before the blank line, so each expected spool spells out the blank lines
// that survive.
const std::string kExeOut =
    "--b\nContent-Type: application/unknown;\n\tname=\"x_exe.bad\"\nContent-Disposition: attachment;\n"
    "\tfilename=\"x_exe.bad\"\n";
const std::string kGeneric =
    "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
    "\tfilename=\"filename.bad\"\n";
// As the tail of an input, its first line is the delimiter at which a deletion has to stop, and
// the kept part behind it shows that copying resumes there.
const std::string kText = "--b\nContent-Type: text/plain\n\nkept\n--b--\n";

// The messages are std::string, not literals, because cases join the shared constants with long
// runs such as 300 L's.
struct DeletionCase {
  const char* title;
  std::string input;
  // The complete output, so one blank line too many or too few fails the case.
  std::string spool;
};

class BodyDeletion : public ::testing::TestWithParam<DeletionCase> {};

TEST_P(BodyDeletion, EndsWhereTheBodyEnds) {
  const DeletionCase& c = GetParam();
  auto out = run_filter(c.input, delete_action);
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.spool, c.spool);
}

// Whether a blank line goes depends on what follows it. In the first case the lines after the
// header are blank, blank, QUJD, blank, QUJD: the first stays, the other four go. In the second
// they are blank, QUJD, blank: only QUJD goes, as the last blank stands right before --b. With no
// boundary declared, the first blank line after the data ends the deletion and stays. Where the
// boundary of 300 L's is not held, its closing line goes with the body and --b ends it. A
// uuencoded block keeps its begin line, rewritten to mode 600, and its end line.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodyDeletion,
    ::testing::Values(
        DeletionCase{"blank lines before and inside the body", kMulti + kExe + "\n\nQUJD\n\nQUJD\n" + kText,
                     kMulti + kExeOut + "\n" + kText},
        DeletionCase{"the blank line just before the boundary stays", kMulti + kExe + "\nQUJD\n\n" + kText,
                     kMulti + kExeOut + "\n\n" + kText},
        DeletionCase{"dashes that are no boundary", kMulti + kExe + "\nQUJD\n--\n--bb\n-- b\n--b x\nQUJD\n" + kText,
                     kMulti + kExeOut + "\n" + kText},
        DeletionCase{"the line end of a 999-byte line is no blank line",
                     kMulti + kExe + "\n" + std::string(999, 'Q') + "\nQUJD\n" + kText, kMulti + kExeOut + "\n" + kText},
        DeletionCase{"no blank line after the header: deleted from the first body line, and the line that is "
                     "no field makes the header unsure",
                     kMulti + kExe + "X-Other: 1\nQUJD\n\nQUJD\n" + kText,
                     kMulti +
                         "--b\nX-Other: 1\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\n"
                         "Content-Disposition: attachment;\n\tfilename=\"filename.bad\"\n" +
                         kText},
        DeletionCase{"a boundary with trailing blanks and CR LF", kMulti + kExe + "\nQUJD\n--b \t\r\nkept\n",
                     kMulti + kExeOut + "\n--b \t\r\nkept\n"},
        DeletionCase{"the closing boundary", kMulti + kExe + "\nQUJD\n--b--\nepilogue\n",
                     kMulti + kExeOut + "\n--b--\nepilogue\n"},
        DeletionCase{"a header read in the epilogue that ends at text: the text stays",
                     kMulti + kText + "Content-\n\t: a/b; name=\"x.zip\"\nxxxx\n", kMulti + kText + kGeneric + "\nxxxx\n"},
        DeletionCase{"the same in a nested epilogue: the text goes up to the outer delimiter, which stays",
                     kMulti +
                         "--b\nContent-Type: multipart/mixed; boundary=c\n\n--c--\nContent-\n\t: a/b; "
                         "name=\"x.zip\"\nxxxx\n" +
                         kText,
                     kMulti + "--b\nContent-Type: multipart/mixed; boundary=c\n\n--c--\n" + kGeneric + "\n" + kText},
        DeletionCase{"a header block inside the deleted body does not end it, and goes with it",
                     kMulti + kExe + "\nQUJD\nContent-Type: a/b; name=\"y.exe\"\n\nQUJD\n" + kText,
                     kMulti + kExeOut + "\n" + kText},
        DeletionCase{"a begin line inside the deleted body goes with it",
                     kMulti + kExe + "\nQUJD\nbegin 644 y.exe\nM35J0\nend\nQUJD\n" + kText,
                     kMulti + kExeOut + "\n" + kText},
        DeletionCase{"nested: the inner boundary ends it",
                     kMulti +
                         "--b\nContent-Type: multipart/mixed; boundary=in\n\n--in\n"
                         "Content-Type: a/b; name=\"x.exe\"\n\nQUJD\n\nQUJD\n--in\nContent-Type: text/plain\n\nkept\n"
                         "--in--\n" +
                         kText,
                     kMulti +
                         "--b\nContent-Type: multipart/mixed; boundary=in\n\n--in\n"
                         "Content-Type: application/unknown;\n\tname=\"x_exe.bad\"\nContent-Disposition: attachment;\n"
                         "\tfilename=\"x_exe.bad\"\n\n--in\nContent-Type: text/plain\n\nkept\n--in--\n" +
                         kText},
        DeletionCase{"a carried message: its multipart encloses the part",
                     kMulti +
                         "--b\nContent-Type: message/rfc822\n\nSubject: inner\n"
                         "Content-Type: multipart/mixed; boundary=in\n\n--in\nContent-Type: a/b; name=\"x.exe\"\n\n"
                         "QUJD\n\nQUJD\n--in--\n" +
                         kText,
                     kMulti +
                         "--b\nContent-Type: message/rfc822\n\nSubject: inner\n"
                         "Content-Type: multipart/mixed; boundary=in\n\n--in\nContent-Type: application/unknown;\n"
                         "\tname=\"x_exe.bad\"\nContent-Disposition: attachment;\n\tfilename=\"x_exe.bad\"\n\n"
                         "--in--\n" +
                         kText},
        DeletionCase{"an innermost boundary too long to hold: an outer one ends it",
                     kMulti + "--b\nContent-Type: multipart/mixed; boundary=" + std::string(300, 'L') + "\n\n--" +
                         std::string(300, 'L') + "\n" + "Content-Type: a/b; name=\"x.exe\"\n\nQUJD\n\nQUJD\n--" +
                         std::string(300, 'L') + "--\n" + kText,
                     kMulti + "--b\nContent-Type: multipart/mixed; boundary=" + std::string(300, 'L') + "\n\n--" +
                         std::string(300, 'L') + "\n" +
                         "Content-Type: application/unknown;\n\tname=\"x_exe.bad\"\n"
                         "Content-Disposition: attachment;\n\tfilename=\"x_exe.bad\"\n\n" +
                         kText},
        DeletionCase{"a multipart without a boundary: to the first blank line, as before",
                     "Content-Type: multipart/mixed\n\n" + kExe + "\nQUJD\n\nrest\n",
                     "Content-Type: multipart/mixed\n\n" + kExeOut + "\n\nrest\n"},
        DeletionCase{"a boundary read from folded lines",
                     "Content-Type: multipart/mixed;\n charset=x;\n\tboundary=\"b\"\n\n" + kExe + "\n\nQUJD\n" + kText,
                     "Content-Type: multipart/mixed;\n charset=x;\n\tboundary=\"b\"\n\n" + kExeOut + "\n" + kText},
        DeletionCase{"uuencode: an end line before any data does not end the block",
                     "\nbegin 644 x.exe\nend\nM9&%T80``\n`\nend\nafter\n", "\nbegin 600 x_exe.bad\nend\nafter\n"},
        DeletionCase{"uuencode: \"end\" with anything after it is no end line",
                     "\nbegin 644 x.exe\nM9&%T80``\nend \nend\tx\nM9&%T80``\n`\nend\r\nafter\n",
                     "\nbegin 600 x_exe.bad\nend\r\nafter\n"}),
    qmtest::CaseTitle());

}  // namespace
}  // namespace qm
