#include "mime/encoded_words.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace qm {
namespace {

struct Decoded {
  int result;
  std::string text;
};

// Decodes into a buffer of exactly the input's size with guard bytes behind
// it, so a result longer than its input shows.
Decoded decode(std::string_view text, NameParam& slot) {
  std::string buf(text.size() + 8, '#');
  std::size_t len = 77;
  const int result = decode_encoded_words(text, slot, buf.data(), len) ? 0 : 1;
  EXPECT_EQ(buf.substr(text.size()), std::string(8, '#')) << "wrote past the input's size for " << text;
  if (result != 0) {
    EXPECT_EQ(len, 0u) << text;
  }
  return {result, buf.substr(0, len)};
}

TEST(DecodeEncodedWords, Examples) {
  struct Case {
    std::string_view input;
    int result;
    std::string_view text;
    std::string_view charset;  // what the slot's charset becomes
    char encoding;
  } cases[] = {
      {"=?utf-8?Q?S=C3=A4mple_file.exe?=", 0, "S\xC3\xA4mple file.exe", "utf-8", 'Q'},
      {"=?a?B?QUJD?=", 0, "ABC", "a", 'B'},
      {"x =?a?Q?b?= c", 0, "x b c", "a", 'Q'},
      {"=?a?Q?b?= =?a?Q?c?=", 0, "bc", "a", 'Q'},
      {"x  =?a?Q?b?=c", 0, "x  bc", "a", 'Q'},  // white space before a word is plain text
      {"=?a?Q?b?=   ", 0, "b ", "a", 'Q'},
      {"=?a?Q?b?=\t \t=?a?Q?c?=", 0, "bc", "a", 'Q'},
      {"=?a?Q?a=zzb?=", 0, "azb", "a", 'Q'},
      {"=?a?B?QQ==QUJD?=", 0, "AABC", "a", 'B'},
      {"=?a?B?QUJ?=", 0, "", "a", 'B'},              // not a multiple of 4: contributes nothing
      {"=?a?B?QUJD!!!!QUJD?=", 0, "ABC", "a", 'B'},  // groups before the bad one count
      {"=?a?B?QQBC?=x", 0, "Ax", "a", 'B'},          // decoded bytes end at a zero byte
      {"abc =?utf-8", 0, "abc ", "utf-8", 0},        // a word cut short contributes nothing
      {"=?a?", 0, "", "a", 0},
      {"what?=x", 0, "what", "=x", 0},  // a lone question mark opens a word
      {"a??b", 0, "a?", "b", 0},
      {"=?utf-8?Q?abc", 1, "", "utf-8", 0},  // no closing ?=
      {"=?utf-8?X?abc?=", 1, "", "utf-8", 0},
      {"=?a?Q", 1, "", "a", 0},
      {"=?utf 8?Q?a?=", 1, "", "utf 8", 0},  // a space inside the charset
      {"=?a? Q?b?=", 1, "", "a", 0},
      {"=?a\tb?Q?c?=", 0, "c", "a\tb", 'Q'},  // a tab is no space
      {"abc=?", 1, "", "", 0},                // nothing opens a word
      {"plain name.exe", 1, "", "", 0},
      {"", 1, "", "", 0},
      {"=?a?q?b?=", 0, "b", "a", 'Q'},
      {"=?a?b?QUJD?=", 0, "ABC", "a", 'B'},
      {"=?a?Q?x?= =?b?B?QUJD?= tail", 0, "xABC tail", "b", 'B'},  // the last word's charset wins
      {"=?a?Q?"
       "?=",
       0, "", "a", 'Q'},
      {"=?a?Q?=00x=4?=", 0, "x=4", "a", 'Q'},  // a zero escape gives nothing; a short escape stays
  };
  for (const auto& c : cases) {
    NameParam slot;
    slot.value.assign("kept");
    Decoded d = decode(c.input, slot);
    EXPECT_EQ(d.result, c.result) << c.input;
    EXPECT_EQ(d.text, c.text) << c.input;
    EXPECT_EQ(slot.charset, c.charset) << c.input;
    EXPECT_EQ(slot.encoding, c.encoding) << c.input;
    EXPECT_EQ(slot.value, "kept") << c.input;
    EXPECT_EQ(slot.form, NameForm::plain) << c.input;
  }
}

TEST(DecodeEncodedWords, FailureKeepsWhatWasRecorded) {
  NameParam slot;
  Decoded d = decode("=?x?B?QUJD?= =?y?Z?a?=", slot);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(slot.charset, "y");
  EXPECT_EQ(slot.encoding, 'B');
}

TEST(DecodeEncodedWords, WordsInSeveralCharsetsAreMarked) {
  const struct {
    const char* text;
    int mixed;
  } cases[] = {
      {"=?utf-7?Q?x+AC4-?= =?utf-8?Q?exe?=", 1},
      {"=?UTF-8?Q?a?= =?utf-8?Q?b?=", 0},  // charset names ignore case
      {"=?utf-8?Q?a?=", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    NameParam slot;
    decode(c.text, slot);
    EXPECT_EQ(slot.mixed_charsets, c.mixed);
  }
}

TEST(DecodeEncodedWords, LongCharsetIsCut) {
  NameParam slot;
  std::string text = "=?" + std::string(600, 'c') + "?Q?z?=";
  EXPECT_EQ(decode(text, slot).text, "z");
  EXPECT_EQ(slot.charset, std::string(511, 'c'));
}

TEST(DecodeEncodedWords, InPlace) {
  NameParam slot;
  std::string text = "a =?u?B?QUJD?=  =?u?Q?S=C3=A4?= b?c";
  std::size_t len = 0;
  ASSERT_TRUE(decode_encoded_words(text, slot, text.data(), len));
  EXPECT_EQ(text.substr(0, len), "a ABCS\xC3\xA4 b");
}

// Arbitrary texts made of the pieces that steer the decoder never produce
// more than their own length (the sanitizer build checks the buffers).
TEST(DecodeEncodedWords, ArbitraryTextsStayInsideTheirBuffer) {
  const std::string_view pieces[] = {"=?",   "?=", "?",   "=", "Q?", "B?",   "q", " ",      "\t",    "QUJD",
                                     "QQ==", "AA", "=41", "_", "x",  "\xC3", "!", "=?a?Q?", "=?a?B?"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    std::size_t pieces_wanted = rng() % 40;
    for (std::size_t k = 0; k < pieces_wanted; ++k) text += pieces[rng() % std::size(pieces)];
    NameParam slot;
    Decoded d = decode(text, slot);
    ASSERT_LE(d.text.size(), text.size()) << text;
  }
}

}  // namespace
}  // namespace qm
