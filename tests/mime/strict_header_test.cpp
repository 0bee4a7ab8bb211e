/*
 * Checks a line-by-line judge of mail headers that answers two separate questions: whether the
 * header is clean, meaning it keeps to a strict syntax, and whether the letters "name" turn up in
 * it. A table of headers is fed through read_header, which resets the judge, hands it pieces with
 * a flag for the start of a line, and finishes it before the verdict is read. The later tests look
 * at which field is refused, at the transfer encoding, and at the verdicts that take() and
 * finish() give field by field. State carries over between calls, so pieces must arrive in order.
 */
#include "mime/strict_header.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace qm {
namespace {

// Feeds a header (no blank line at its end) in lines, and in pieces of
// `piece` bytes when given, as the filter pass reads a long line.
StrictHeader read_header(std::string_view text, std::size_t piece = 0, bool message_header = false) {
  StrictHeader h;
  h.reset(message_header);
  // The text starts at a line start, so the first piece is flagged as one; from then on the last
  // byte of each piece decides.
  bool line_start = true;
  while (!text.empty()) {
    std::size_t end = text.find_first_of("\r\n");
    end = end == std::string_view::npos ? text.size() : end + 1;
    // A long line goes out in several pieces, and only its first one counts as a line start. With
    // piece 7, "Content-Type: a/b" begins as "Content", then "-Type: ".
    if (piece != 0 && end > piece) end = piece;
    // The line reader keeps a CR LF together.
    if (end < text.size() && text[end - 1] == '\r' && text[end] == '\n') ++end;
    // At least one byte is taken each time, since text is not empty and a piece of 0 sets no
    // limit. So p.back() below is valid and the loop ends.
    const std::string_view p = text.substr(0, end);
    h.take(p, line_start);
    // A lone CR ends a line here just as LF does, so in the "lone cr" row the Content-Disposition
    // after it is fed as a new line.
    line_start = p.back() == '\n' || p.back() == '\r';
    text.remove_prefix(end);
  }
  // No further field follows to close the last one, so its verdict comes from finish(); without
  // this call a fault in the last field could go unseen.
  h.finish();
  return h;
}

using namespace std::string_literals;

// One header with both expected answers. They vary independently: a clean header may hold the
// letters, and a refused one may lack them.
struct Case {
  const char* what;
  // A std::string, not a C string, because some rows hold a NUL byte; those rows use the s suffix
  // so that the text after the NUL is kept.
  std::string header;
  bool clean;
  // True when the letters n, a, m, e stand in a row in any field, in any case, even with a fold
  // between them. "filename" and "some name here" count too, but a NUL between the letters breaks
  // them up.
  bool names;
};

// Rows down to "equals and question mark apart in quotes" are clean; the later ones are refused.
// Most refused rows bend one rule, so a failure points at that rule. The long line is 5 bytes of
// "X-A: " plus 994 letters, 999 in all and one over the limit. The last three rows get their
// refusal from the doubled semicolon, which leaves the letters as the thing tested.
const Case kCases[] = {
    // NOLINT: built once
    // What real mail writes.
    {"plain attachment",
     "Content-Type: application/pdf; name=\"a.pdf\"\nContent-Disposition: attachment;\n "
     "filename=\"a.pdf\"\nContent-Transfer-Encoding: base64\n",
     true, true},
    {"crlf line ends", "Content-Type: text/plain;\r\n\tcharset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n", true, false},
    {"token values, trailing semicolon",
     "Content-Type: text/plain; charset=us-ascii; format=flowed;\nX-Mailer: some name here\n", true, true},
    {"rfc 2231 sections", "Content-Disposition: attachment;\n filename*0*=utf-8''S%C3%A4mple%20file;\n filename*1*=.exe\n",
     true, true},
    {"rfc 2231 sections quoted", "Content-Type: a/b; name*0=\"long \"; name*1=\"name.txt\"\n", true, true},
    {"encoded words, folded in quotes", "Content-Type: a/b;\n name=\"=?utf-8?Q?S=C3=A4mple?=\n =?utf-8?B?LmV4ZQ==?=\"\n",
     true, true},
    {"eight-bit bytes in quotes and unstructured fields",
     "Subject: caf\xc3\xa9\nContent-Type: a/b; name=\"caf\xc3\xa9.txt\"\n", true, true},
    {"other fields may repeat", "X-A: 1\nX-A: 2\nContent-ID: <x@y>\nContent-Description: a name\n", true, true},
    {"empty header", "", true, false},
    {"equals and question mark apart in quotes", "Content-Type: a/b; name=\"a=b?c\"\n", true, true},
    // Field syntax.
    {"no colon", "Content-Type: text/plain\nname x.exe\n", false, true},
    {"blank before colon", "Content-Disposition : attachment; filename=x.js\n", false, true},
    {"byte before field name", "-content-disposition: attachment; filename=x.js\n", false, true},
    {"bytes after field name", "Content-Disposition(c): attachment; filename=x.exe\n", false, true},
    {"underscore before field name", "X: a\n_Content-Type: a/b; name=x.js\n", false, true},
    {"eight-bit byte in field name", "\xe9X: a\nContent-Type: a/b; name=x\n", false, true},
    {"blank before the first line", " Content-Type: a/b; name=x.exe\n", false, true},
    {"line of blanks only", "Content-Type: a/b;\n \n name=x.exe\n", false, true},
    {"lone cr", "X-Mailer: rv\rContent-Disposition: attachment; filename=\"x.exe\"\n", false, true},
    {"nul next to the name", "Content-Type: a/b; na\0me=x.exe\n"s, false, false},
    {"nul in another field", "X-A: \0\nContent-Type: a/b; name=x\n"s, false, true},
    {"line over 998 bytes", "X-A: " + std::string(994, 'a') + "\nContent-Type: a/b; name=x\n", false, true},
    {"form feed folds no line", "Content-Type: a/b;\n\fname=x.exe\n", false, true},
    // Repeated fields and parameters.
    {"two content types", "Content-Type: a/b; name=x.bat\nContent-Type: a/b; name=\"?\"\n", false, true},
    {"two dispositions, case differs", "Content-Disposition: inline\ncontent-disposition: attachment; filename=x\n", false,
     true},
    {"parameter twice", "Content-Type: a/b; name=a; NAME=b\n", false, true},
    {"whole and sectioned", "Content-Type: a/b; name=a; name*0=b\n", false, true},
    {"section twice", "Content-Type: a/b; name*0=a; name*0=b\n", false, true},
    {"section missing", "Content-Type: a/b; name*0=a; name*2=b\n", false, true},
    {"section with leading zero", "Content-Type: a/b; name*01=a\n", false, true},
    // Parameter syntax.
    {"comment before equals", "Content-Disposition: attachment; filename(c)=\"x.exe\"\n", false, true},
    {"comment after value", "Content-Type: text/plain; charset=us-ascii (plain)\n", false, false},
    {"backslash in quotes", "Content-Type: a/b; x=\"\\\"\";name=x.cmd\n", false, true},
    {"quote before parameter", "Content-Disposition:\";filename=x.js\n", false, true},
    {"equals before the name", "Content-Type: a/b; =name=x\n", false, true},
    {"missing equals", "Content-Type: a/b; name x.js\n", false, true},
    {"comma separated", "Content-Type: a/b, name=x.js\n", false, true},
    {"bytes after value", "Content-Type: a/b; name=x.exe x\n", false, true},
    {"question mark in token", "Content-Disposition: attachment; filename=x.js?\n", false, true},
    {"blank before star", "Content-Type: a/b; name *=x\n", false, true},
    {"folded before equals", "Content-Type: a/b; name\n =\"x.exe\"\n", false, true},
    {"name right after colon", "Content-Type:name=x.exe\n", false, true},
    {"section value with blank", "Content-Type: a/b; name*0=x; name*1=x.pif e\n", false, true},
    {"extended value without charset quotes", "Content-Type: a/b; name*=x.exe\n", false, true},
    {"extended value quoted", "Content-Type: a/b; name*=\"''x.exe\"\n", false, true},
    {"broken percent escape", "Content-Type: a/b; name*=''x%2.exe\n", false, true},
    {"unclosed quote", "Content-Type: a/b; name=\"x.exe\n", false, true},
    {"empty value", "Content-Type: a/b; name=\n", false, true},
    {"missing subtype", "Content-Type: text; name=x\n", false, true},
    {"empty content type", "Content-Type:\n", false, false},
    {"transfer encoding with parameter", "Content-Transfer-Encoding: base64; x=y\n", false, false},
    // Encoded words.
    {"encoded word with empty charset", "Content-Type: a/b; name=\"==??q?x.js?=\"\n", false, true},
    {"encoded words joined", "Content-Type: a/b; name=\"=?utf-8?q?x?==?utf-8?q?.js?=\"\n", false, true},
    {"text around an encoded word", "Content-Type: a/b; name=\"a =?utf-8?q?x?=\"\n", false, true},
    {"bad base64 in encoded word", "Content-Type: a/b; name=\"=?utf-8?b?a_b?=\"\n", false, true},
    // The letters.
    {"name in any case, on any line", "X-Note: NaMe\nContent-Type: a/b;;\n", false, true},
    {"letters across a fold", "X-Note: na\n me\nContent-Type: a/b;;\n", false, true},
    {"letters across a fold of many blanks", "X-Note: n\n\t\t        ame\nContent-Type: a/b;;\n", false, true},
};

TEST(StrictHeader, JudgesHeaders) {
  for (const Case& c : kCases) {
    // Each header is read in whole lines, then byte by byte, then in sevens, and must get the same
    // answers. Pieces of 1 split every field name, quote and escape between calls, so state kept
    // wrongly across take() shows up here.
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
      const StrictHeader h = read_header(c.header, piece);
      EXPECT_EQ(h.clean(), c.clean) << c.what << " (pieces of " << piece << ")";
      EXPECT_EQ(h.names_something(), c.names) << c.what << " (pieces of " << piece << ")";
      // A refused header must also give a text for what was refused; clean rows make no demand on
      // refused().
      if (!c.clean) {
        EXPECT_FALSE(h.refused().empty()) << c.what;
      }
    }
  }
}

// A "From " line has no colon after a field name, so it passes only as the first line and only
// when reset() was told that this is a message header. The third check shows that it is refused
// further down even then.
TEST(StrictHeader, MboxFromLineOpensOnlyAMessageHeader) {
  constexpr std::string_view kHeader = "From a@b Mon Jan  1 00:00:00 2024\nSubject: name\n";
  EXPECT_TRUE(read_header(kHeader, 0, true).clean());
  EXPECT_FALSE(read_header(kHeader, 0, false).clean());
  EXPECT_FALSE(read_header("Subject: x\nFrom a@b\n", 0, true).clean());
}

TEST(StrictHeader, TellsTheRefusedFieldAndTheTransferEncoding) {
  StrictHeader h =
      read_header("X-A: 1\nContent-Disposition: attachment; filename(c)=x\nContent-Transfer-Encoding: base64\n");
  // The refusal sticks to the field that caused it, yet reading goes on: the
  // Content-Transfer-Encoding after it is still told.
  EXPECT_EQ(h.refused(), "Content-Disposition");
  EXPECT_EQ(h.transfer_encoding(), "base64");
  // Twice, or refused: no transfer encoding can be told.
  EXPECT_EQ(read_header("Content-Transfer-Encoding: base64\nContent-Transfer-Encoding: 7bit\n").transfer_encoding(), "");
  // One extra token after the value is enough to withhold the encoding, although "base64" itself
  // was read.
  EXPECT_EQ(read_header("Content-Transfer-Encoding: base64 x\n").transfer_encoding(), "");
  EXPECT_EQ(read_header("Content-Type: a/b\nname=x\n").refused(), "name=x");  // what the line holds up to where it fails
  // With nothing before the colon there is no name to report, so refused() gives a fixed phrase.
  EXPECT_EQ(read_header("Content-Type: a/b\n:x\n").refused(), "a line without a field name");
  // A field read whole from its first line, refused in its continuation.
  EXPECT_EQ(read_header("Content-Disposition: attachment;\n filen: x\n").refused(), "Content-Disposition");
}

// Calls the judge directly to pin down its return values. A field may continue on the next line,
// so its verdict is known only when another field begins or finish() is called; last_field() then
// describes the field just closed, not the one just started.
TEST(StrictHeader, GivesTheVerdictOfEachFieldAsTheNextBegins) {
  StrictHeader h;
  h.reset(false);
  EXPECT_FALSE(h.take("X-A: 1\n", true));
  // A line that begins with a blank continues X-A, so no field has ended yet.
  EXPECT_FALSE(h.take(" 2\n", true));
  EXPECT_TRUE(h.take("Content-Type: a/b c\n", true));
  EXPECT_TRUE(h.last_field().sound);
  EXPECT_EQ(h.last_field().kind, StrictField::other);
  EXPECT_TRUE(h.take("Content-Location: http://x/y.exe\n", true));
  // This is the Content-Type line, refused for the stray "c" after its value; the location field
  // now being read has no verdict yet.
  EXPECT_FALSE(h.last_field().sound);
  EXPECT_EQ(h.last_field().kind, StrictField::content_type);
  EXPECT_TRUE(h.finish());
  EXPECT_EQ(h.last_field().kind, StrictField::location);
  // The first finish() closed the location field, so a second one has nothing left to report.
  EXPECT_FALSE(h.finish());
}

}  // namespace
}  // namespace qm
