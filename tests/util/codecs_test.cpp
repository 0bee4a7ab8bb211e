/*
 * Checks the codecs against tables of exact bytes: hexadecimal pairs, escape decoding, and Base64
 * in both directions. The Base64 helpers size each buffer by the documented room and put a marker
 * byte behind it, so their cases test bounds as well as results. Malformed input is covered too,
 * including what a failed decode leaves in the buffer.
 */
#include "util/codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

std::string escapes_decoded(std::string_view text, char escape, bool underscores) {
  // The filler makes a wrong count visible: one too high brings a '#' into the result, one too low
  // cuts it short.
  std::string out(text.size() + 1, '#');
  std::size_t n = decode_escapes(text, escape, underscores, out.data());
  EXPECT_LE(n, text.size());
  return out.substr(0, n);
}

// Decodes into a buffer with a guard byte behind the room the caller must
// provide, so a write past it shows.
std::string base64_decoded(std::string_view text, std::size_t& count, bool prefix = false) {
  // Four characters give at most three bytes: 8 characters get 6 bytes and the guard, while "QUJ"
  // gets the guard alone.
  std::vector<std::uint8_t> dest(text.size() / 4 * 3 + 1, 0xEE);
  count = prefix ? base64_decode_prefix(text, dest.data()) : base64_decode(text, dest.data());
  EXPECT_EQ(dest.back(), 0xEE) << "wrote past the room for " << text;
  std::string written;
  // 0xEE also marks bytes never written, so the scan ends at the first one. A case that decodes to
  // 0xEE would be cut short here.
  for (std::size_t i = 0; i + 1 < dest.size() && dest[i] != 0xEE; ++i) written += static_cast<char>(dest[i]);
  return written;
}

std::string base64_encoded(std::string_view bytes) {
  // Two bytes more than the text: one for the terminating zero the encoder writes, one as a guard
  // that must keep its '#'.
  std::string out(base64_encoded_size(bytes.size()) + 2, '#');
  base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out.data());
  EXPECT_EQ(out[base64_encoded_size(bytes.size())], '\0');
  EXPECT_EQ(out[base64_encoded_size(bytes.size()) + 1], '#');
  return out.c_str();
}

TEST(HexPairValue, StopsAtFirstNonDigit) {
  // A bad first digit gives 0 whatever follows, a bad second one leaves the first digit's value:
  // "4z" is 4. The 0xC3 literal is split because a hex escape would take the following 1 as
  // another digit.
  struct Case {
    const char* two;
    unsigned value;
  } cases[] = {
      {"4a", 0x4A},
      {"4A", 0x4A},
      {"zz", 0},
      {"4z", 4},
      {"z4", 0},
      {"ff", 0xFF},
      {"00", 0},
      {"\xC3"
       "1",
       0},
      {"3\xC3", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_pair_value(c.two), c.value) << c.two;
}

TEST(DecodeEscapes, PercentAndQForms) {
  // With underscores on, "a_b=5Fc" gives "a b_c": a plain underscore becomes a space, while one
  // written as an escape stays an underscore.
  struct Case {
    std::string_view text;
    char escape;
    bool underscores;
    std::string_view decoded;
  } cases[] = {
      {"a%41b", '%', false, "aAb"},
      {"a%4", '%', false, "a%4"},  // fewer than two bytes after the escape: kept
      {"a%", '%', false, "a%"},
      {"%41", '%', false, "A"},
      {"a%zzb", '%', false, "azb"},  // escape and the byte after it dropped
      {"a%00b", '%', false, "ab"},   // the zero byte produces nothing
      {"a_b", '%', false, "a_b"},
      {"a_b=5Fc", '=', true, "a b_c"},
      {"a=\r\nb", '=', true, "a\nb"},  // no soft line breaks
      {"%C3%a4%20x", '%', false, "\xC3\xA4 x"},
      {"%\xC3\xA4z", '%', false, "\xA4z"},  // bytes from 0x80 up are no hex digits
      {"", '%', false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapes_decoded(c.text, c.escape, c.underscores), c.decoded) << c.text;
}

TEST(DecodeEscapes, InPlace) {
  std::string text = "S=C3=A4mple_file.exe";
  // Source and destination are one buffer, which works because output never overtakes input: each
  // escape turns three bytes into one, so 20 characters become 16.
  std::size_t n = decode_escapes(text, '=', true, text.data());
  EXPECT_EQ(text.substr(0, n), "S\xC3\xA4mple file.exe");
}

TEST(Base64Decode, GroupsPaddingAndFailures) {
  // A count of 0 does not mean an untouched buffer: "QUJD!!!!" fails after its first group is
  // written. "QUJDQUJD\r", whose 9 characters are no multiple of four, writes nothing. In "QR=="
  // the values 16 and 17 give 16 * 4 + 1 = 65, 'A', and the low four bits of 17 are dropped.
  struct Case {
    std::string_view text;
    std::size_t count;         // what base64_decode returns
    std::string_view written;  // what stands in the buffer afterwards
  } cases[] = {
      {"QUJD", 3, "ABC"},
      {"QUI=", 2, "AB"},
      {"QQ==", 1, "A"},
      {"QUJ", 0, ""},
      {"", 0, ""},
      {"QQ==QUJD", 4, "AABC"},  // each group stands by itself
      {"QQ=x", 0, ""},
      {"Q===", 0, ""},
      {"QUJD!!!!", 0, "ABC"},  // groups before the bad one are written
      {"QUJDQUJD\r", 0, ""},
      {"QUJD\r\nQQ", 0, "ABC"},  // line ends are not skipped
      {"QUJ\xC4", 0, ""},
      {"QR==", 1, "A"},  // left-over low bits are ignored
      {"+/8=", 2, "\xFB\xFF"},
      {"////", 3, "\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) {
    std::size_t count = 99;
    EXPECT_EQ(base64_decoded(c.text, count), c.written) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
}

// The same bad group that makes base64_decode return 0 only ends the count here, and the good
// group after it is not decoded. Padding inside the text does not stop it: "QQ==QUI=" counts 1 + 2
// = 3.
TEST(Base64Decode, PrefixCountsGroupsBeforeBadOne) {
  std::size_t count = 0;
  EXPECT_EQ(base64_decoded("QUJD!!!!QUJD", count, true), "ABC");
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(base64_decoded("QUJ", count, true), "");
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(base64_decoded("QQ==QUI=", count, true), "AAB");
  EXPECT_EQ(count, 3u);
}

TEST(Base64Encode, StandardAlphabetAndPadding) {
  // The zero bytes need an explicit length, since a view made from the bare literal would end at
  // the first of them.
  struct Case {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"A", "QQ=="},
      {"AB", "QUI="},
      {"ABC", "QUJD"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFB\xFF", "+/8="},
      {"\xFF\xFF\xFF", "////"},
      {std::string_view("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encoded(c.bytes), c.text) << c.text;
}

TEST(Base64, RoundTripOfEveryByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // The lengths cover each remainder by three, so all padding forms occur: 3 leaves none, 100
  // leaves one byte, 254 leaves two.
  for (std::size_t len : {0u, 1u, 2u, 3u, 100u, 254u, 256u}) {
    std::string text = base64_encoded(bytes.substr(0, len));
    // Padding counts as room: 256 bytes encode to 344 characters, which gives 258 bytes here, so
    // only the first `len` are compared.
    std::vector<std::uint8_t> dest(text.size() / 4 * 3);
    ASSERT_EQ(base64_decode(text, dest.data()), len);
    EXPECT_EQ(std::string(dest.begin(), dest.begin() + static_cast<std::ptrdiff_t>(len)), bytes.substr(0, len));
  }
}

}  // namespace
}  // namespace qm
