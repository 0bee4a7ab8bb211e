/*
 * Checks that transfer-coded text decodes to the same bytes however it is cut into pieces. A
 * decoder is started with a coding, fed piece by piece with a flag for the start of a line, and
 * finished once to get what it still holds. The table compares short inputs with known results,
 * while the last test compares two decoders with each other on long base64 texts.
 */
#include "util/transfer_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// Decodes `lines` fed in pieces of at most `piece` bytes, as the line reader cuts them.
std::string decode(TransferCoding coding, const std::vector<std::string>& lines, std::size_t piece = 999) {
  TransferDecoder d;
  d.start(coding);
  std::string out;
  // Reused from the start by each call, so it only has to hold the output of one piece, not of the
  // whole text.
  std::uint8_t buf[1100];
  for (const std::string& line : lines) {
    for (std::size_t at = 0; at < line.size(); at += piece) {
      const std::string part = line.substr(at, piece);
      // Only the first piece of a line is flagged as its start. Uuencode depends on this, as the
      // first character of a line gives its byte count.
      const std::size_t n = d.feed(part, at == 0, buf);
      out.append(reinterpret_cast<const char*>(buf), n);
    }
  }
  const std::size_t n = d.finish(buf);
  out.append(reinterpret_cast<const char*>(buf), n);
  return out;
}

struct Case {
  const char* what;
  TransferCoding coding;
  std::vector<std::string> lines;
  std::string decoded;
  // Rows that leave this out feed their short lines whole; a smaller value cuts inside a base64
  // group or an escape, as in "x=", "4D", "=5", "A\n".
  std::size_t piece = 999;
};

class TransferDecoding : public testing::TestWithParam<Case> {};

TEST_P(TransferDecoding, GivesWhatReadersSave) {
  const Case& c = GetParam();
  EXPECT_EQ(decode(c.coding, c.lines, c.piece), c.decoded) << c.what;
}

// In the first row the group UGFz, which gives "Pas", spans two lines, so state must survive a
// line end. In the uuencode row '#' is 35 - 32 = 3 bytes, and 0V%T stands for 16, 54, 5, 52, which
// regroup to "Cat"; the backquote counts as zero and adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransferDecoding,
    testing::Values(
        Case{"base64 lines of any length", TransferCoding::base64, {"U\n", "GFli4dcjlS5CUqhlIjw\n"}, "Password: hello"},
        Case{"base64 with blanks, tabs and a blank line",
             TransferCoding::base64,
             {" UEs\tD\n", "\n", "BA==\n"},
             "PK\x03\x04"},
        Case{"base64 padded pieces one after another", TransferCoding::base64, {"QQ==QkM=\n"}, "ABC"},
        Case{"base64 without padding at the end", TransferCoding::base64, {"QUJDRA\n"}, "ABCD"},
        Case{"base64 line cut into pieces of 3", TransferCoding::base64, {"SGVsbG8gd29ybGQ=\n"}, "Hello world", 3},
        Case{"quoted-printable escapes and soft breaks",
             TransferCoding::quoted_printable,
             {"PK=03=04a=\r\n", "b=  \n", "c\n"},
             "PK\x03\x04"
             "abc\n"},
        Case{"quoted-printable escape cut between pieces", TransferCoding::quoted_printable, {"x=4D=5A\n"}, "xMZ\n", 2},
        Case{"quoted-printable broken escapes kept", TransferCoding::quoted_printable, {"a=G1=\n"}, "a=G1"},
        Case{"uuencode data lines, the zero-length line",
             TransferCoding::uuencode,
             {"#0V%T\n", "`\n", "\n", "#1&]G\n"},
             "CatDog"},
        Case{"raw bytes as they are", TransferCoding::raw, {std::string("a\0b\n", 4)}, std::string("a\0b\n", 4)}));

// A long base64 piece is decoded many groups at a time where the processor
// allows: whatever stands in it, and wherever, the bytes are those the
// decoder gives for the same text one character at a time.
TEST(Base64Decoding, WholePieceAsOneCharacterAtATime) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string run;
  // As 37 is odd, each block of 64 steps visits the whole alphabet, and i / 64 shifts the next
  // block by one.
  for (int i = 0; i < 3000; ++i) run += alphabet[static_cast<std::size_t>(i * 37 + i / 64) % 64];
  std::vector<std::string> texts;
  for (const std::string& junk :
       {std::string("\n"), std::string("\r\n"), std::string(" "), std::string("="), std::string("=="), std::string("\x80"),
        std::string("\xFF"), std::string("-"), std::string(1, '\0')}) {
    // Moves the junk through the first 70 positions of a 200-character run, so it meets every
    // place within a group and has plain text behind it.
    for (std::size_t at = 0; at < 70; ++at) {
      std::string t = run.substr(0, 200);
      t.insert(at, junk);
      texts.push_back(t);
    }
  }
  std::string lines;  // 76 characters and a line end, the last line shorter
  for (std::size_t at = 0; at < run.size(); at += 76) lines += run.substr(at, 76) + (at % 152 ? "\r\n" : "\n");
  texts.push_back(lines);
  // 2999 characters and one pad make 750 full groups, the last of which gives two bytes.
  texts.push_back(run.substr(0, 2999) + "=");
  for (const std::string& text : texts) {
    std::vector<std::uint8_t> whole(text.size() + 2), single(text.size() + 2);
    TransferDecoder a, b;
    a.start(TransferCoding::base64);
    b.start(TransferCoding::base64);
    std::size_t n = a.feed(text, true, whole.data());
    n += a.finish(whole.data() + n);
    std::size_t m = 0;
    // State carries over between these calls, as no single character completes a byte. Only the
    // first is flagged as a line start, just as in the whole feed.
    for (std::size_t i = 0; i < text.size(); ++i) m += b.feed(text.substr(i, 1), i == 0, single.data() + m);
    m += b.finish(single.data() + m);
    ASSERT_EQ(std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)),
              std::vector<std::uint8_t>(single.begin(), single.begin() + static_cast<std::ptrdiff_t>(m)))
        << text;
  }
}

}  // namespace
}  // namespace qm
