/*
 * Checks the step from the raw bytes of an attachment name to the UTF-8 text it stands for.
 * name_bytes picks the charset and the bytes out of a parsed parameter, and convert_to_utf8 turns
 * such bytes into text in a buffer of the caller, reporting the kind of charset and whether the
 * conversion worked. The two are tested apart here, each with its own table.
 */
#include "mime/charset_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// The kind describes the charset and is set even when the bytes do not convert. "us-ascii" takes a
// stray high byte as it stands, while "ascii" goes through the converter and fails on one.
TEST(ConvertToUtf8, CharsetTable) {
  struct Case {
    std::string_view charset;
    std::string_view bytes;
    CharsetKind kind;
    bool converted;
    std::string_view text;
  };
  const Case cases[] = {
      // Taken as they stand, without a converter.
      {"utf-8", "x.exe", CharsetKind::ascii, true, "x.exe"},
      {"UTF-8", "S\xC3\xA4mple.pdf", CharsetKind::ascii, true, "S\xC3\xA4mple.pdf"},
      {"us-ascii", "x.ex\xFF", CharsetKind::ascii, true, "x.ex\xFF"},
      {"ISO-8859-15", "report.pdf", CharsetKind::ascii, true, "report.pdf"},
      // Converted: what readers show.
      {"iso-8859-1", "x.exe\xA0", CharsetKind::ascii, true, "x.exe\xC2\xA0"},
      {"windows-1252", "\x80.txt", CharsetKind::ascii, true, "\xE2\x82\xAC.txt"},
      {"koi8-r", "x.exe", CharsetKind::ascii, true, "x.exe"},  // probed, not listed
      {"utf-7", "x+AC4-exe", CharsetKind::other, true, "x.exe"},
      {"UTF-7", "x.exe", CharsetKind::other, true, "x.exe"},
      {"cp500", "\xA7\x4B\x85\xA7\x85", CharsetKind::other, true, "x.exe"},
      {"utf-7", "x+AAA-.exe", CharsetKind::other, true, "x"},  // a converted NUL ends the name
      // Bytes that do not convert.
      {"ascii", "x.ex\xE9", CharsetKind::ascii, false, ""},
      {"utf-7", "x\xFF.exe", CharsetKind::other, false, ""},
      {"utf-16le", "x.exe", CharsetKind::wide, false, ""},
      {"UTF-16", "ab", CharsetKind::wide, true, "\xE6\x89\xA1"},  // U+6261: the byte order of the host
      {"utf-32be", "x.ex", CharsetKind::wide, false, ""},
      {"ucs-2", "x.", CharsetKind::wide, true, "\xE2\xB9\xB8"},
      // Charsets iconv is not asked about, or does not know.
      {"", "x.exe", CharsetKind::none, false, ""},
      {"x-unknown-charset", "x.exe", CharsetKind::none, false, ""},
      {"utf-7//IGNORE", "x+AC4-exe", CharsetKind::none, false, ""},
      {"utf 7", "x+AC4-exe", CharsetKind::none, false, ""},
      {"a-charset-name-longer-than-forty-bytes-xx", "x", CharsetKind::none, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "charset '" << c.charset << "' bytes '" << c.bytes << "'");
    Utf8Buffer buffer;
    const Utf8Name name = convert_to_utf8(c.charset, c.bytes, buffer);
    EXPECT_EQ(name.kind, c.kind);
    EXPECT_EQ(name.converted, c.converted);
    // The text is compared for converted rows alone; the empty text in the others is a filler that
    // nothing checks.
    if (c.converted) {
      EXPECT_EQ(name.text, c.text);
    }
  }
}

// A name of full length that grows threefold still converts whole.
TEST(ConvertToUtf8, LongestNameFitsTheBuffer) {
  // Byte 0x80 is the euro sign in windows-1252 and takes three bytes in UTF-8, so a name that
  // fills Text512 needs three times its capacity.
  const std::string euros(Text512::kCapacity, '\x80');
  Utf8Buffer buffer;
  const Utf8Name name = convert_to_utf8("windows-1252", euros, buffer);
  ASSERT_TRUE(name.converted);
  EXPECT_EQ(name.text.size(), 3 * Text512::kCapacity);
}

// The charset'language'text form counts only in an extended value with both apostrophes; the
// charset may be empty and the prefix is still taken off. Otherwise the charset field is used if
// an encoded word was decoded, and a language after "*" is cut, so "utf-8*en" gives "utf-8".
TEST(NameBytes, CharsetFromPrefixOrWords) {
  struct Case {
    std::string_view value;
    int extended;
    // The encoding letter of the decoded word, Q or B; 0 means there was none, and the charset
    // field is then ignored.
    char encoding;
    std::string_view charset_field;
    std::string_view charset, language, text;
    bool prefixed;
  };
  const Case cases[] = {
      {"utf-7'en'x+AC4-exe", 1, 0, "", "utf-7", "en", "x+AC4-exe", true},
      {"''x.exe", 1, 0, "", "", "", "x.exe", true},
      {"utf-8'x.exe", 1, 0, "", "", "", "utf-8'x.exe", false},  // one apostrophe: no prefix
      {"x.exe", 0, 'Q', "utf-7", "utf-7", "", "x.exe", false},
      {"x.exe", 0, 'B', "utf-8*en", "utf-8", "", "x.exe", false},
      {"x.exe", 0, 0, "utf-7", "", "", "x.exe", false},  // no word was decoded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Fills just the members the table varies; the rest of the slot keeps its defaults.
    NameParam slot;
    slot.value.assign(c.value);
    slot.extended = c.extended;
    slot.encoding = c.encoding;
    slot.charset.assign(c.charset_field);
    const NameBytes bytes = name_bytes(slot);
    EXPECT_EQ(bytes.charset, c.charset);
    EXPECT_EQ(bytes.language, c.language);
    EXPECT_EQ(bytes.text, c.text);
    EXPECT_EQ(bytes.prefixed, c.prefixed);
  }
}

}  // namespace
}  // namespace qm
