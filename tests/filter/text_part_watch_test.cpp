/*
 * Checks a watch that looks through the body of a text part for content a reader could take for a
 * message of its own or for a uuencoded file. A table of plain texts goes through fires, which
 * gives each text to scan in two ways and compares the answers. A second test gives raw encoded
 * lines to feed, so that decoding and matching are tested together. A watch carries state from
 * piece to piece, so each run takes a fresh one and calls start with the transfer coding before
 * the first piece.
 */
#include "filter/text_part_watch.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "util/codecs.h"

namespace qm {
namespace {

using namespace std::string_literals;

// Whether the watch fires on `text`, handed over whole and one byte at a time
// (the two must agree: the state carries over between pieces).
bool fires(const std::string& text) {
  TextPartWatch whole;
  whole.start(TransferCoding::quoted_printable);
  const bool at_once = whole.scan({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  TextPartWatch bytes;
  bytes.start(TransferCoding::quoted_printable);
  bool one_by_one = false;
  // Stops at the first hit, since the result of a later byte would overwrite it.
  for (std::size_t i = 0; i < text.size() && !one_by_one; ++i)
    one_by_one = bytes.scan({reinterpret_cast<const std::uint8_t*>(text.data() + i), 1});
  EXPECT_EQ(at_once, one_by_one) << text;
  // A hit ends the watch. Without one it stays active even after the header part is over, because
  // a begin line may still come anywhere in the text.
  EXPECT_EQ(whole.active(), !at_once);
  return at_once;
}

struct WatchCase {
  const char* title;
  std::string text;
  bool fires;
};

class TextPartWatchCases : public testing::TestWithParam<WatchCase> {};

TEST_P(TextPartWatchCases, TellsAMessageOrABeginLine) { EXPECT_EQ(fires(GetParam().text), GetParam().fires); }

// Header fields count only from the first byte up to a blank line or a line that is no header
// line. In that stretch a multipart or message type fires, and so does a type or disposition with
// a name. A fold may stand before the value but not inside it: "multi" and "part/mixed" on two
// lines are not joined. A begin line needs a line start, a blank, a mode with digits and a name on
// the same line: "644x.exe" is mode 644 and name x.exe, while "- x.exe" has a sign but no digits.
INSTANTIATE_TEST_SUITE_P(
    Table, TextPartWatchCases,
    testing::Values(
        // A message: header fields from the first byte.
        WatchCase{"multipart type", "Subject: x\nContent-Type: multipart/mixed; boundary=b\n\n--b\n", true},
        WatchCase{"message type, any case", "CONTENT-TYPE: Message/RFC822\n\nFrom: a\n", true},
        WatchCase{"type folded onto the next line", "Content-Type:\n\t multipart/mixed\n\n", true},
        WatchCase{"disposition with a name", "Content-Disposition: attachment; filename=\"x.exe\"\n\nMZ", true},
        WatchCase{"name on a continuation line", "Content-Disposition: attachment;\r\n FileName*0=x.exe\r\n\r\n", true},
        WatchCase{"type with a name", "Content-Type: application/x; NAME=x.exe\n\n", true},
        WatchCase{"blanks before the colon", "Content-Type \t: multipart/mixed\n", true},
        WatchCase{"after an mbox From line and a continuation", "From a@b Mon\nX-A: 1\n 2\nContent-Type: message/x\n",
                  true},
        WatchCase{"lone CR line ends", "Subject: x\rContent-Type: multipart/mixed\r", true},
        WatchCase{"no blank line after the header", "Content-Type: multipart/mixed", true},
        WatchCase{"disposition without a name", "Content-Disposition: attachment\n\nabc\n", false},
        WatchCase{"text type", "Content-Type: text/plain; charset=utf-8\n\nContent-Type: multipart/mixed\n", false},
        WatchCase{"type split by a fold", "Content-Type: multi\n part/mixed\n\n", false},
        WatchCase{"after the blank line", "Subject: x\n\nContent-Type: multipart/mixed\n", false},
        WatchCase{"after a line that is no header line", "Dear all,\nContent-Type: multipart/mixed\n", false},
        WatchCase{"a blank line first", "\nContent-Type: multipart/mixed\n", false},
        WatchCase{"an 8-bit byte in the field name", "Content-Typ\xe9: multipart/mixed\n", false},
        WatchCase{"a longer field name", "X-Content-Type: multipart/mixed\n", false},
        WatchCase{"the letters in another field", "X-Filename: x.exe\nSubject: name\n\n", false},
        WatchCase{"ordinary text", "Hello,\n\nthe report is attached: see the file name.\n", false},
        // A begin line, anywhere in the text.
        WatchCase{"begin line after text", "Hello,\n\nbegin 644 x.exe\nM...\nend\n", true},
        WatchCase{"begin line first, CR LF", "begin 600 notes.txt\r\n", true},
        WatchCase{"begin line in any case, tabs, a sign", "a\r\nBEGIN\t-644\tx\n", true},
        WatchCase{"name right after the mode", "begin 644x.exe\n", true},
        WatchCase{"begin line after a header", "Subject: x\n\nbegin 644 x.exe\n", true},
        WatchCase{"after a lone CR", "text\rbegin 644 x.exe\r", true},
        WatchCase{"no name", "begin 644 \nbegin 644\r\nx.exe\n", false},
        WatchCase{"no mode", "begin x.exe\nbegin - x.exe\n", false},
        WatchCase{"not at a line start", "say begin 644 x.exe\n", false},
        WatchCase{"no blank after begin", "begin:644 x.exe\nbeginning 644 x\n", false},
        WatchCase{"a NUL before the name", "begin 644 \0x.exe\n"s, false},
        WatchCase{"a NUL inside begin", "beg\0in 644 x.exe\n"s, false}),
    qmtest::CaseTitle{});

std::string base64(const std::string& text) {
  // One byte more than the encoded size is reserved and taken off again below. The result has no
  // line end, so the cases add their own.
  std::string out(base64_encoded_size(text.size()) + 1, '\0');
  base64_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), out.data());
  out.pop_back();
  return out;
}

// Through the decoders: the raw pieces of the body as the line reader gives them.
TEST(TextPartWatch, DecodesTheBodyItWatches) {
  struct Raw {
    TransferCoding coding;
    std::vector<std::string> lines;
    bool fires;
  };
  const std::string message = "Content-Type: multipart/mixed; boundary=x\n\n--x\n";
  const std::string b64 = base64(message);
  // The first cut, after 5 characters, splits a base64 group of four: one character has to be
  // carried into the next line, whose 7 complete three groups, or 9 decoded bytes.
  const Raw cases[] = {
      // The base64 of the header, cut at every line length.
      {TransferCoding::base64, {b64.substr(0, 5) + "\n", b64.substr(5, 7) + "\r\n", b64.substr(12) + "\n"}, true},
      // Quoted-printable escapes and a soft line break hide the letters in the raw text.
      {TransferCoding::quoted_printable, {"Content-Disposition: attachment; file=\n", "=6Eame=3Dx.exe\n"}, true},
      {TransferCoding::quoted_printable, {"Hello\n", "=62egin 644 x.exe\n"}, true},
      {TransferCoding::quoted_printable, {"Hello\n", "begin=20644=\n", " x.exe\n"}, true},
      {TransferCoding::quoted_printable, {"Hello\n", "begin 644=\n", "\n"}, false},
      {TransferCoding::base64, {base64("plain text only\n") + "\n"}, false},
  };
  for (const Raw& c : cases) {
    TextPartWatch w;
    w.start(c.coding);
    bool fired = false;
    bool line_start = true;
    for (const std::string& line : c.lines) {
      // feed stands before the || so that each line reaches the decoder even after a hit, and an
      // earlier hit is kept when a later line returns false.
      fired = w.feed(line, line_start) || fired;
      // This is about raw lines, not decoded ones: after the soft break in "begin=20644=" the
      // piece " x.exe" starts a raw line, yet it continues the decoded begin line.
      line_start = !line.empty() && line.back() == '\n';
    }
    EXPECT_EQ(fired, c.fires) << c.lines.front();
  }
  TextPartWatch stopped;
  stopped.start(TransferCoding::quoted_printable);
  stopped.stop();
  // The line would fire on an active watch, so false here shows that stop took effect.
  EXPECT_FALSE(stopped.feed("begin 644 x.exe\n", true));
}

}  // namespace
}  // namespace qm
