/*
 * Runs whole messages through the filter by way of run_filter and compares what it writes, reports
 * and counts. A message goes in as a string, a callback may change settings and options first, and
 * the result brings back the written message (spool), the report text (err) and the state of the
 * run, with its counters, Message-ID and killed flag. A parameterised table covers the written
 * text; the single tests below it add the reports, the counts and the cases where two rules meet.
 * Expected text is compared byte for byte, so line ends, NUL bytes and the order of rewritten
 * header lines all count.
 */
#include "filter/filter_pass.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "support/case_name.h"
#include "support/filter_harness.h"

namespace qm {
namespace {

using namespace std::string_literals;
using qmtest::run_filter;
using Configure = std::function<void(qmtest::RunConfig&)>;

// Has the shape of Configure, so table rows can name it directly. The default action renames a
// matching part and keeps its body; this one makes the body go as well.
void delete_action(qmtest::RunConfig& r) { r.settings.filter_action = FilterAction::delete_; }

// Rows are aggregates filled in member order, so a new member belongs at the end; put anywhere
// else, it would shift the values of the existing rows.
struct SpoolCase {
  const char* title;
  std::string input;
  // The whole output, not a difference. A matching name such as a.exe is expected as a_exe.bad
  // under application/unknown, in both Content-Type and Content-Disposition; a named part that
  // does not match keeps its name, and its type if it had one, but still has its header lines
  // written anew.
  std::string spool;
  // An empty function, {} in the table, means default settings. Calling an empty std::function
  // throws std::bad_function_call, so whatever takes it has to test it first.
  Configure configure;
};

class FilterPassSpool : public ::testing::TestWithParam<SpoolCase> {};

TEST_P(FilterPassSpool, WritesTheFilteredMessage) {
  const SpoolCase& c = GetParam();
  auto out = run_filter(c.input, c.configure);
  // The result is 1 whether the message was copied unchanged, renamed in part or lost a body, so
  // the spool has to tell these apart.
  EXPECT_EQ(out.result, 1);
  EXPECT_EQ(out.spool, c.spool);
}

// Ends after the last field, without the blank line: a row adds the line end that closes the
// header.
const std::string kPlainHeader = "From: a@example.org\nSubject: hi\n";
// The block expected for a part named x.exe, from Content-Type to the folded filename. It carries
// no blank line either, so the row that uses it supplies one before the closing boundaries.
const std::string kExeDeleted =
    "Content-Type: application/unknown;\n\tname=\"x_exe.bad\"\nContent-Disposition: attachment;\n"
    "\tfilename=\"x_exe.bad\"\n";

// Several rows rest on the length of a piece, 999 bytes. A line of 2500 bytes thus makes pieces of
// 999, 999 and 502. "X-Long: " is 8 bytes, so with 991 fillers the text behind them opens the
// second piece, where it must not pass for a new header line; "Delivered-To: " is 14 and takes
// 985. In the row with the cut name, 21 bytes up to x=, 967 fillers, 8 up to the opening quote and
// 3 for x.e make 999, so the extension is split. Changing a filler count moves the cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterPassSpool,
    ::testing::Values(
        SpoolCase{"no named parts, LF",
                  kPlainHeader + "\nbody\n--b\nContent-Type: text/plain\n\ntext\n",
                  kPlainHeader + "\nbody\n--b\nContent-Type: text/plain\n\ntext\n",
                  {}},
        SpoolCase{"no named parts, CR LF",
                  "From: a\r\nSubject: x\r\n\r\nline\r\nlast line without end",
                  "From: a\r\nSubject: x\r\n\r\nline\r\nlast line without end",
                  {}},
        SpoolCase{"NUL bytes copied whole", "From: a\n\nx\0y\nz\0\0\n"s, "From: a\n\nx\0y\nz\0\0\n"s, {}},
        SpoolCase{"named part that does not match is rewritten all the same",
                  "\n--b\nContent-Type: text/plain; name=\"notes.txt\"; charset=us-ascii\n"
                  "Content-Description: my notes\nContent-ID: <x@y>\nContent-Disposition: inline; size=4\n\nabc\n",
                  "\n--b\nContent-Type: text/plain;\n\tname=\"notes.txt\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"notes.txt\"\n\nabc\n",
                  {}},
        SpoolCase{"Content-ID kept with pass_contentid",
                  "\n--b\nContent-Type: text/plain; name=\"notes.txt\"\nContent-ID: <x@y>\n\nabc\n",
                  "\n--b\nContent-Type: text/plain;\n\tname=\"notes.txt\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"notes.txt\"\nContent-ID: <x@y>\n\nabc\n",
                  [](qmtest::RunConfig& r) { r.settings.pass_contentid = YesNo::yes; }},
        SpoolCase{"both parameters carry the chosen name",
                  "\n--b\nContent-Type: application/octet-stream; name=\"a.exe\"\n"
                  "Content-Transfer-Encoding: 7bit\nContent-Disposition: attachment; filename=\"b.txt\"\n\nabc\n",
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"a_exe.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"a_exe.bad\"\nContent-Transfer-Encoding: 7bit\n\nabc\n",
                  {}},
        SpoolCase{"empty name parameter gets the generic name",
                  "\n--b\nContent-Type: application/octet-stream; name=\"\"\n\nabc\n",
                  "\n--b\nContent-Type: application/octet-stream;\n\tname=\"filename\"\n"
                  "Content-Disposition: attachment;\n\tfilename=\"filename\"\n\nabc\n",
                  {}},
        SpoolCase{"single-part message whose own header carries the name, delete: the body to the end",
                  "From: a\nContent-Type: application/octet-stream; name=\"run.exe\"\nSubject: s\n\nAAAA\nBBBB\n\nafter\n",
                  "From: a\nContent-Type: application/unknown;\n\tname=\"run_exe.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"run_exe.bad\"\nSubject: s\n\n",
                  delete_action},
        SpoolCase{"block without Content-Type that matches gets one",
                  "\n--b\nContent-Disposition: attachment; filename=\"x.exe\"\n\nabc\n",
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"x_exe.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"x_exe.bad\"\n\nabc\n",
                  {}},
        SpoolCase{"block without Content-Type that does not match gets none",
                  "\n--b\nContent-Disposition: attachment; filename=\"x.txt\"\n\nabc\n",
                  "\n--b\nContent-Disposition: attachment;\n\tfilename=\"x.txt\"\n\nabc\n",
                  {}},
        SpoolCase{"a block interrupted by another header forms two blocks",
                  "\n--b\nContent-Type: application/x; name=\"a.exe\"\nX-Other: 1\n"
                  "Content-Disposition: attachment; filename=\"b.com\"\n\nabc\n",
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"a_exe.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"a_exe.bad\"\nX-Other: 1\nContent-Type: application/unknown;\n\tname=\"b_com.bad\"\n"
                  "Content-Disposition: attachment;\n\tfilename=\"b_com.bad\"\n\nabc\n",
                  {}},
        SpoolCase{"a deleted text body reaches the boundary, its blank lines included",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain; name=\"a.bat\"\n\n"
                  "line 1\nline 2\n\nrest of the body\n--b--\n",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/unknown;\n"
                  "\tname=\"a_bat.bad\"\nContent-Disposition: attachment;\n\tfilename=\"a_bat.bad\"\n\n--b--\n",
                  delete_action},
        SpoolCase{"a deleted MIME body ends at the boundary line",
                  "\n--b\nContent-Type: application/x; name=\"a.bat\"\n\nQUJD\nQUJD\n--b--\n",
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"a_bat.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"a_bat.bad\"\n\n--b--\n",
                  delete_action},
        SpoolCase{"matching begin line with delete: mode 600, new name, body dropped to end",
                  "\nbegin 644 setup.exe\nM9&%T80``\n`\nend\nafter\n", "\nbegin 600 setup_exe.bad\nend\nafter\n",
                  delete_action},
        SpoolCase{"begin line that does not match keeps its body", "\nbegin 755 notes.txt  \nM9&%T80``\nend\n",
                  "\nbegin 600 notes.txt\nM9&%T80``\nend\n", delete_action},
        SpoolCase{"begin line without a number is an ordinary line", "\nbegin here.exe\n", "\nbegin here.exe\n", {}},
        SpoolCase{"a 2500-byte line is copied as three pieces",
                  "\n" + std::string(2499, 'a') + "\n",
                  "\n" + std::string(2499, 'a') + "\n",
                  {}},
        SpoolCase{"a piece after the first 999 bytes of a line may be a begin line",
                  "\n" + std::string(999, 'a') + "begin 644 evil.exe\n",
                  "\n" + std::string(999, 'a') + "begin 600 evil_exe.bad\n",
                  {}},
        SpoolCase{"a block still open at the end of the input is left as written",
                  "\n--b\nContent-Type: application/x; name=\"a.exe\"\n",
                  "\n--b\nContent-Type: application/x; name=\"a.exe\"\n",
                  {}},
        SpoolCase{"a NUL byte cannot hide the extension (the header is not clean)",
                  "\n--b\nContent-Type: application/x; name=\"x.exe\0.txt\"\n\nabc\n"s,
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename.bad\"\n\nabc\n",
                  {}},
        SpoolCase{"a quoted name with a backslash is not clean: the generic name",
                  "\n--b\nContent-Disposition: attachment; filename=\"virus.ex\\e\"\n\nabc\n",
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename.bad\"\n\nabc\n",
                  {}},
        SpoolCase{"a lone CR ends a header line",
                  "\n--b\nX-Mailer: rv\rContent-Disposition: attachment; filename=\"x.exe\"\n\nabc\n",
                  "\n--b\nX-Mailer: rv\rContent-Type: application/unknown;\n\tname=\"x_exe.bad\"\n"
                  "Content-Disposition: attachment;\n\tfilename=\"x_exe.bad\"\n\nabc\n",
                  {}},
        SpoolCase{"CR-only message without names is copied unchanged",
                  "From: a\rSubject: b\r\rbody\r\rmore\r",
                  "From: a\rSubject: b\r\rbody\r\rmore\r",
                  {}},
        SpoolCase{"a block line longer than 999 bytes is not clean",
                  "\n--b\nContent-Disposition: attachment (" + std::string(990, 'x') + "); filename=\"x.exe\"\n\nabc\n",
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename.bad\"\n\nabc\n",
                  {}},
        SpoolCase{"a name cut by a piece end gets the generic name",
                  "\n--b\nContent-Type: a/b; x=" + std::string(967, 'x') + "; name=\"x.e" + "xe\"\n\nabc\n",
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename.bad\"\n\nabc\n",
                  {}},
        SpoolCase{"the tail of another header line starts no block",
                  "\n--b\nX-Long: " + std::string(991, 'x') + "Content-Type: a/b; name=\"x.exe\"\n\nabc\n",
                  "\n--b\nX-Long: " + std::string(991, 'x') + "Content-Type: a/b; name=\"x.exe\"\n\nabc\n",
                  {}},
        SpoolCase{"a NUL byte hides no parameter after it",
                  "\n--b\nContent-Type: application/octet-stream\0; name=\"x.exe\"\n\nabc\n"s,
                  "\n--b\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename.bad\"\n\nabc\n",
                  {}},
        SpoolCase{"begin lines in other letter case and spacing",
                  "\nBEGIN 644 a.exe\nend\nBegin\t644\tb.exe\nend\n",
                  "\nbegin 600 a_exe.bad\nend\nbegin 600 b_exe.bad\nend\n",
                  {}},
        SpoolCase{"a line starting with the word begin but no mode is text",
                  "\nBegin with this.exe\n",
                  "\nBegin with this.exe\n",
                  {}},
        SpoolCase{"an encoded message part loses its body up to the enclosing boundary",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n"
                  "Content-Transfer-Encoding: quoted-printable\n\n"
                  "Content-Type: application/octet-stream; name=3D\"x.exe\"\n\n--inner\nTVqQ\n--b\n"
                  "Content-Type: text/plain\n\nkept\n--b--\n",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
                  "application/unknown;\n\tname=\"filename_eml.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename_eml.bad\"\nContent-Transfer-Encoding: quoted-printable\n\n--b\n"
                  "Content-Type: text/plain\n\nkept\n--b--\n",
                  {}},
        SpoolCase{"an encoded message part is one under either of two Content-Type fields",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n"
                  "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\nQUJD\n--b\n"
                  "Content-Type: text/plain\n\nkept\n--b--\n",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
                  "application/unknown;\n\tname=\"filename_eml.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename_eml.bad\"\nContent-Transfer-Encoding: base64\n\n--b\n"
                  "Content-Type: text/plain\n\nkept\n--b--\n",
                  {}},
        SpoolCase{"an encoded message part is one under either of two encodings",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n"
                  "Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: 7bit\n\nQUJD\n--b--\n",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
                  "application/unknown;\n\tname=\"filename_eml.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename_eml.bad\"\nContent-Transfer-Encoding: 7bit\n\n--b--\n",
                  {}},
        SpoolCase{"an encoded multipart part whose type and encoding stand in two blocks",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/mixed; name=\"a.txt\"\n"
                  "X-Mailer: rv\nContent-Transfer-Encoding: BASE64\n\nQUJD\n\nQUJD\n--b--\n",
                  "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: "
                  "multipart/mixed;\n\tname=\"a.txt\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"a.txt\"\nX-Mailer: rv\nContent-Type: application/unknown;\n\tname=\"filename_eml.bad\"\n"
                  "Content-Disposition: attachment;\n\tfilename=\"filename_eml.bad\"\n"
                  "Content-Transfer-Encoding: BASE64\n\n--b--\n",
                  {}},
        SpoolCase{"a message under the second of two Content-Type fields: its own parts end a deleted body",
                  "Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: text/plain\n"
                  "Content-Type: message/rfc822\n\nContent-Type: multipart/mixed; boundary=in\n\n--in\n"
                  "Content-Type: application/x; name=\"x.exe\"\n\nQUJD\n\nREVG\n--in--\n--out--\n",
                  "Content-Type: multipart/mixed; boundary=out\n\n--out\nContent-Type: text/plain\n"
                  "Content-Type: message/rfc822\n\nContent-Type: multipart/mixed; boundary=in\n\n--in\n" +
                      kExeDeleted + "\n--in--\n--out--\n",
                  delete_action},
        SpoolCase{"a message part that is not encoded is copied",
                  "\n--b\nContent-Type: message/rfc822\n\nFrom: x\n\nhi\n--b--\n",
                  "\n--b\nContent-Type: message/rfc822\n\nFrom: x\n\nhi\n--b--\n",
                  {}},
        SpoolCase{"Delivered-To lines dropped under loop, continuation kept",
                  "Delivered-To: a@b\n\tfolded\nDELIVERED-TO: c@d\nFrom: x\n\nDelivered-To: in body\n",
                  "\tfolded\nFrom: x\n\nDelivered-To: in body\n", [](qmtest::RunConfig& r) { r.options.loop = 1; }},
        SpoolCase{"a Delivered-To line inside a block the message ends in is left out",
                  "Content-Type:\nDelivered-To: a@b\n\t", "Content-Type:\n\t",
                  [](qmtest::RunConfig& r) { r.options.loop = 1; }},
        SpoolCase{"a Delivered-To line longer than a piece is left out whole",
                  "Delivered-To: " + std::string(985, 'a') + "Delivered-To: victim@x\nSubject: s\n\nbody\n",
                  "Subject: s\n\nbody\n", [](qmtest::RunConfig& r) { r.options.loop = 1; }},
        SpoolCase{"a Delivered-To line of three pieces is left out whole",
                  "Delivered-To: " + std::string(2500, 'a') + "\r\nX-A: 1\r\n\r\nbody\r\n", "X-A: 1\r\n\r\nbody\r\n",
                  [](qmtest::RunConfig& r) { r.options.loop = 1; }},
        SpoolCase{"the tail of a long header line is neither a header line nor a blank line",
                  "X-Long: " + std::string(991, 'b') + "Delivered-To: a@b\nX-Long: " + std::string(991, 'b') +
                      "\nDelivered-To: c@d\n\n",
                  "X-Long: " + std::string(991, 'b') + "Delivered-To: a@b\nX-Long: " + std::string(991, 'b') + "\n\n",
                  [](qmtest::RunConfig& r) { r.options.loop = 1; }}),
    qmtest::CaseTitle());

TEST(FilterPass, CountsAndReportsEvents) {
  auto out = run_filter(
      "Delivered-To: early@x\nMessage-ID: <m1@x>\nDelivered-To: late@x\n\n--b\n"
      "Content-Type: application/x; name=\"a.exe\"\n\n--b\nContent-Type: application/x; name=\"b.pif\"\n\nQUJD\n--b--\n",
      [](qmtest::RunConfig& r) {
        r.options.loop = 1;
        r.options.verbose = 1;
      });
  // A report ends with the Message-ID line as stored, its line end included. The first skip comes
  // before that field has been read, so nothing follows its "in " and the second report continues
  // on the same line; the later three each end with the field.
  EXPECT_EQ(out.err,
            "skip \"[forged Delivered-To header]\" in "
            "skip \"[forged Delivered-To header]\" in Message-ID: <m1@x>\n"
            "rename \"a.exe\" in Message-ID: <m1@x>\n"
            "rename \"b.pif\" in Message-ID: <m1@x>\n");
  // Counts the two renamed parts; the two dropped Delivered-To lines are reported but not part of
  // this number.
  EXPECT_EQ(out.run.counters.filtered_count, 2);
  EXPECT_EQ(out.run.counters.renamed_count, 2);
  EXPECT_EQ(out.run.message_id, "Message-ID: <m1@x>\n");
}

// A CR LF met by the 999-byte cut, at every place near it, is one line end:
// the header goes on after it, and the Delivered-To line there is dropped.
TEST(FilterPass, CrLfAtTheCutIsOneLineEnd) {
  // The field name and its blank take 8 bytes. At 989 fillers the line with CR LF is just 999
  // bytes, at 990 the cut falls between CR and LF, at 991 right before the CR; the range runs
  // three steps further on either side.
  for (std::size_t len = 986; len <= 994; ++len) {
    const std::string head = "Subject: s\r\nX-Long: " + std::string(len, 'a') + "\r\n";
    auto out = run_filter(head + "Delivered-To: x\r\n\r\nbody\r\n", [](qmtest::RunConfig& r) { r.options.loop = 1; });
    // If the LF after a cut were taken for a line of its own, it would be blank and end the
    // header: the Delivered-To line would then be body text and stay in the output.
    EXPECT_EQ(out.spool, head + "\r\nbody\r\n") << len;
  }
}

// Once a message is killed nothing more of it is judged: the line that ends
// the killed block is no longer checked for an executable.
TEST(FilterPass, NoEventAfterAKill) {
  // There is no blank line between header and body. The second line is no field and looks like the
  // start of a base64 executable, so an exec_count above zero would show that it was judged after
  // the kill.
  auto out = run_filter("Content-Disposition: attachment; filename=\"a.exe\"\nTVqQAAMA\n", [](qmtest::RunConfig& r) {
    r.settings.filter_action = FilterAction::kill;
    r.options.verbose = 1;
  });
  EXPECT_TRUE(out.run.killed);
  // The line that is no field makes the header unsure: it is judged under
  // the generic name as its block ends, and the kill comes first.
  EXPECT_EQ(out.err, "kill \"unsure \"a.exe\"\" in ");
  EXPECT_EQ(out.run.counters.exec_count, 0);
}

TEST(FilterPass, EncodedMessagePartCountsAsADeleteWhateverTheMode) {
  // The loop goes through three modes with filter_action left at its default. For a matching name
  // that default only renames, yet here the body goes under each mode.
  for (FilterMode mode : {FilterMode::badlist, FilterMode::all, FilterMode::goodlist}) {
    auto out = run_filter(
        "Subject: x\n\n--b\nContent-Type: message/rfc822; name=\"fwd.eml\"\nContent-Transfer-Encoding: base64\n\n"
        "QUJD\n--b--\n",
        [mode](qmtest::RunConfig& r) {
          r.settings.filter_mode = mode;
          r.options.verbose = 1;
        });
    EXPECT_EQ(out.run.counters.deleted_count, 1);
    EXPECT_EQ(out.run.counters.filtered_count, 1);
    EXPECT_EQ(out.spool.find("QUJD"), std::string::npos) << out.spool;
    // Only the front of the name is compared; the word and quote before it tie the match to a
    // delete report rather than to a rename.
    EXPECT_NE(out.err.find("delete \"fwd."), std::string::npos) << out.err;
  }
}

// A base64 or quoted-printable text part that decodes to a message, or to
// text that holds a begin line, loses its body as an encoded message part.
TEST(FilterPass, EncodedTextPartThatHoldsAMessageLosesItsBody) {
  struct TextPart {
    const char* title;
    std::string part;      // the part header and body, after "--b\n"
    std::string expected;  // what is written in its place
    // The complete report text, empty where nothing may be reported. It also tells the loop below
    // whether a deletion has to be counted.
    std::string event;
  };
  // A text part with no name goes under the generic filename.eml, and that name is treated like a
  // matching one: the dot turns into an underscore and .bad is added. The encoding line is not
  // included since it differs by case.
  const std::string kUnknownEml =
      "Content-Type: application/unknown;\n\tname=\"filename_eml.bad\"\n"
      "Content-Disposition: attachment;\n\tfilename=\"filename_eml.bad\"\n";
  // The cases set apart what reads as a message as it stands and what does so only after decoding.
  // =62egin turns into a begin line by decoding, so the body goes; a begin line already plain is
  // renamed in place and the body stays. The last row holds the same base64 as the first, but
  // under application/octet-stream, and is left alone.
  const TextPart cases[] = {
      {"base64 text that is a multipart message",
       "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"
       "Q29udGVudC1UeXBlOiBtdWx0aXBhcnQvbWl4ZWQ7IGJvdW5kYXJ5PXgKCg==\n",
       kUnknownEml + "Content-Transfer-Encoding: base64\n\n", "delete \"filename.eml\" in "},
      {"named quoted-printable text with an escaped begin line",
       "Content-Type: text/plain; name=\"notes.txt\"\nContent-Transfer-Encoding: quoted-printable\n\n"
       "Hello\n=62egin 644 x.exe\nM86)C\nend\n",
       "Content-Type: application/unknown;\n\tname=\"notes_txt.bad\"\nContent-Disposition: attachment;\n"
       "\tfilename=\"notes_txt.bad\"\nContent-Transfer-Encoding: quoted-printable\n\n",
       "delete \"notes.txt\" in "},
      // A begin line that reads the same decoded is judged by its name as it stands.
      {"quoted-printable text with a plain begin line",
       "Content-Transfer-Encoding: quoted-printable\n\nHi\nbegin 644 x.exe\nend\n",
       "Content-Transfer-Encoding: quoted-printable\n\nHi\nbegin 600 x_exe.bad\nend\n", "rename \"x.exe\" in "},
      // A soft line break makes one: the begin line as it stands goes with the body.
      {"quoted-printable text with a begin line cut by a soft break",
       "Content-Transfer-Encoding: quoted-printable\n\nHi\nbegin 644 x.=\ntxt\nend\n",
       kUnknownEml + "Content-Transfer-Encoding: quoted-printable\n\n", "delete \"filename.eml\" in "},
      {"base64 plain text", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\ncGxhaW4gdGV4dAo=\n",
       "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\ncGxhaW4gdGV4dAo=\n", ""},
      {"a message in a type other than text",
       "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
       "Q29udGVudC1UeXBlOiBtdWx0aXBhcnQvbWl4ZWQ7IGJvdW5kYXJ5PXgKCg==\n",
       "Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
       "Q29udGVudC1UeXBlOiBtdWx0aXBhcnQvbWl4ZWQ7IGJvdW5kYXJ5PXgKCg==\n",
       ""},
  };
  for (const TextPart& c : cases) {
    // Each case runs with search_zip off and on and must give the same text, report and count.
    for (YesNo search : {YesNo::no, YesNo::yes}) {
      // The plain part behind the tested one shows where a removed body ends: at the next
      // boundary, with the text after it intact.
      auto out = run_filter("Subject: x\n\n--b\n" + c.part + "--b\nContent-Type: text/plain\n\nafter\n--b--\n",
                            [search](qmtest::RunConfig& r) {
                              r.settings.search_zip = search;
                              r.options.verbose = 1;
                            });
      EXPECT_EQ(out.spool, "Subject: x\n\n--b\n" + c.expected + "--b\nContent-Type: text/plain\n\nafter\n--b--\n")
          << c.title;
      EXPECT_EQ(out.err, c.event) << c.title;
      // rfind with position 0 matches only at the front, so this is a starts-with test: an event
      // that begins with delete gives 1, a rename and the empty event give 0.
      EXPECT_EQ(out.run.counters.deleted_count, c.event.rfind("delete", 0) == 0 ? 1 : 0) << c.title;
    }
  }
}

// A header block as it stands in the quoted-printable text is read as a
// block, and its folded name is seen by the watch too: the block, which then
// holds the rest of the text, is renamed and loses its body.
TEST(FilterPass, EncodedTextWhoseHeaderBlockFoldsTheName) {
  // Ends inside the encoded text, after its first line and with no blank line, so that the
  // Content-Disposition field added below continues the same header.
  const std::string head =
      "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
      "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\nSubject: y\n";
  const std::string tail = "--b\nContent-Type: text/plain\n\nafter\n--b--\n";
  // The body below the block has a blank line between abc and def. Both go, so the removal reaches
  // to the boundary and does not stop at the blank line.
  auto out = run_filter(head + "Content-Disposition: attachment;\n filename=3D\"x.txt\"\n\nabc\n\ndef\n" + tail,
                        [](qmtest::RunConfig& r) { r.options.verbose = true; });
  EXPECT_EQ(out.result, 1);
  // The block (a quoted-printable "=3D" before a quote) is not clean: it
  // goes under the generic name, and the body it holds goes as the text's.
  EXPECT_EQ(out.spool, head +
                           "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
                           "\tfilename=\"filename.bad\"\n\n" +
                           tail);
  // Two events for one part: first the block by the name as read, where 3D is what stands before
  // the quote, then the loss of the body under the generic name. The message has no Message-ID, so
  // nothing follows either "in " and the reports run together.
  EXPECT_EQ(out.err, "rename \"unsure \"3D\"\" in delete \"filename\" in ");
}

TEST(FilterPass, ExecutableBodyIsRenamedAndDeletedWhateverItsName) {
  // The run uses the default settings, and both the rename to photo_jpg.bad and the loss of the
  // body come from how the base64 data begins.
  auto out = run_filter(
      "Subject: x\n\n--b\nContent-Type: application/octet-stream; name=\"photo.jpg\"\n"
      "Content-Transfer-Encoding: base64\n\nTVqQAAMAAAAEAAAA\nAAAAAAAA\n\n--b--\n");
  // The blank line before the closing boundary stays: the removal of this encoded body ends there,
  // whereas in the table a deleted text body takes its blank lines along up to the boundary. That
  // is why two line ends follow the one that closes the encoding field.
  EXPECT_EQ(
      out.spool,
      "Subject: x\n\n--b\nContent-Type: application/unknown;\n\tname=\"photo_jpg.bad\"\n"
      "Content-Disposition: attachment;\n\tfilename=\"photo_jpg.bad\"\nContent-Transfer-Encoding: base64\n\n\n--b--\n");
  EXPECT_EQ(out.run.counters.exec_count, 1);
  EXPECT_EQ(out.run.counters.deleted_count, 1);
  EXPECT_EQ(out.run.counters.filtered_count, 1);
}

// A body whose start shows no signature as it stands ('*' before the
// group) but decodes to one under either of two encodings the header names.
TEST(FilterPass, ExecutableBodyUnderEitherOfTwoEncodings) {
  // Both orders are run, so a reading that takes just the first or just the last encoding field
  // fails one of them.
  for (const auto& [first, last] : {std::pair{"7bit", "base64"}, std::pair{"base64", "7bit"}}) {
    auto out = run_filter(
        "Subject: x\n\n--b\nContent-Type: application/octet-stream; name=\"photo.jpg\"\n"
        "Content-Transfer-Encoding: " +
        std::string(first) + "\nContent-Transfer-Encoding: " + last + "\n\n*TVqQAAMAAAAEAAAA\n\n--b--\n");
    // Two encodings make the header unclean: it goes under the generic name.
    EXPECT_EQ(out.spool,
              "Subject: x\n\n--b\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\n"
              "Content-Disposition: attachment;\n\tfilename=\"filename.bad\"\n\n\n--b--\n")
        << first << " then " << last;
    EXPECT_EQ(out.run.counters.exec_count, 1) << first << " then " << last;
  }
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Thousands of parts: the message spans many input blocks, so blocks and
// copied runs meet every block boundary somewhere.
TEST(FilterPass, BeginLineWithoutAModeIsJudgedWhenDataFollows) {
  // A begin line with no number is judged by the line after it. After x.exe comes #35J0, a line of
  // uuencoded data, so the begin line is rewritten with mode 600; after "with this.exe" comes
  // plain text, and the begin line stays as it was.
  auto out = qmtest::run_filter("\nbegin x.exe\n#35J0\n`\nend\nbegin with this.exe\nis text\n");
  EXPECT_EQ(out.spool, "\nbegin 600 x_exe.bad\n#35J0\n`\nend\nbegin with this.exe\nis text\n");
  // With no number, all that follows begin is the name: rw x.exe becomes rw x_exe.bad, blank
  // included, and 600 goes in front. The two lines of data are dropped and the end line is kept.
  auto deleted = qmtest::run_filter("\nbegin rw x.exe\n#35J0\n`\nend\n",
                                    [](qmtest::RunConfig& r) { r.settings.filter_action = FilterAction::delete_; });
  EXPECT_EQ(deleted.spool, "\nbegin 600 rw x_exe.bad\nend\n");
}

TEST(FilterPass, LargeMessageAcrossInputBlocks) {
  std::string input = "Subject: many\n\n", expected = input;
  // Part lengths keep changing, by the digits of i and by 0 to 49 filler bytes, so part starts
  // shift against a fixed block size. For i = 51 the name f51.exe is expected as f51_exe.bad, and
  // the body is QUJD51 and a line with a single x.
  for (std::size_t i = 0; i < 6000; ++i) {
    const std::string n = std::to_string(i);
    input +=
        "--b\nContent-Type: application/x; name=\"f" + n + ".exe\"\n\nQUJD" + n + "\n" + std::string(i % 50, 'x') + "\n";
    // Only the header lines differ from the input; body and filler are repeated as they are, since
    // the default action just renames.
    expected += "--b\nContent-Type: application/unknown;\n\tname=\"f" + n +
                "_exe.bad\"\nContent-Disposition: attachment;\n"
                "\tfilename=\"f" +
                n + "_exe.bad\"\n\nQUJD" + n + "\n" + std::string(i % 50, 'x') + "\n";
  }
  auto out = qmtest::run_filter(input);
  EXPECT_EQ(out.result, 1);
  // Compared before the text, so a lost or doubled run shows up as two numbers.
  EXPECT_EQ(out.spool.size(), expected.size());
  // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print both strings, each
  // above half a megabyte.
  EXPECT_TRUE(out.spool == expected);
  EXPECT_EQ(out.run.counters.renamed_count, 6000);
}

}  // namespace
}  // namespace qm
