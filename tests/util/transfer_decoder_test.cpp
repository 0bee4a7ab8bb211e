#include "util/transfer_decoder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace qm {
namespace {

// Decodes `lines` fed in pieces of at most `piece` bytes, as the line reader cuts them.
std::string decode(TransferCoding coding, const std::vector<std::string>& lines, std::size_t piece = 999) {
  TransferDecoder d;
  d.start(coding);
  std::string out;
  std::uint8_t buf[1100];
  for (const std::string& line : lines) {
    for (std::size_t at = 0; at < line.size(); at += piece) {
      const std::string part = line.substr(at, piece);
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
  std::size_t piece = 999;
};

class TransferDecoding : public testing::TestWithParam<Case> {};

TEST_P(TransferDecoding, GivesWhatReadersSave) {
  const Case& c = GetParam();
  EXPECT_EQ(decode(c.coding, c.lines, c.piece), c.decoded) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferDecoding,
    testing::Values(
        Case{"base64 lines of any length", TransferCoding::base64, {"U\n", "GFzc3dvcmQ6IGhlbGxv\n"}, "Password: hello"},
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

// Decoding the values gives what the decoder gives for the text, from its
// start and with the first 1, 2 or 3 characters of the alphabet left out
// (a '=' before them stepped over): texts with padding in every place,
// white space, bytes outside the alphabet, and runs long enough for whole
// groups.
TEST(Base64Values, DecodeAsTheTextDecodes) {
  const std::string texts[] = {
      "",
      "QQ==QkM=\n",
      "=QUJD\r\nRA",
      "U\nGFzc3dvcmQ6IGhlbGxv\n",
      "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA==\n",
      "AB=CDE=F=GHIJ\tKLMNOPQR=STUV==WXYZabcdefgh*ijklmnop\x80qrstuvwxyz0123456789+/",
  };
  std::string longer;
  for (int i = 0; i < 700; ++i) longer += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 37) % 64];
  longer.insert(301, "=");
  longer.insert(602, "\n");
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  all.push_back(longer);
  for (const std::string& text : all) {
    std::vector<std::uint8_t> values(text.size());
    const std::size_t count =
        base64_values({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, values.data());
    std::size_t skip = 0;
    for (int left_out = 0; left_out < 4; ++left_out) {
      // The text without its first `left_out` characters of the alphabet.
      std::size_t at = 0;
      for (int k = 0; k < left_out && at < text.size(); ++at)
        if (std::isalnum(static_cast<unsigned char>(text[at])) || text[at] == '+' || text[at] == '/') ++k;
      if (left_out > 0) {
        while (skip < count && values[skip] == kBase64Padding) ++skip;
        if (skip < count) ++skip;
      }
      std::vector<std::uint8_t> out(count / 4 * 3 + 4);
      const std::size_t n = decode_base64_values({values.data() + skip, count - skip}, out.data());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), n),
                decode(TransferCoding::base64, {text.substr(at)}, 5000))
          << text << " without " << left_out;
    }
  }
}

}  // namespace
}  // namespace qm
