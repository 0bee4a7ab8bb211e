/*
 * Pins down the edge cases of the small text helpers: list counting, trimming, joining, caseless
 * search, byte scanning and the fixed-size Text512. Most checks compare a literal input with its
 * exact result. The byte scan instead runs through generated texts, so that a hit is tried at
 * every position of many lengths.
 */
#include "util/strings.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qm {
namespace {

// Only what count_list writes to stderr between the two capture calls is returned; the count goes
// out through the reference.
std::string captured_list(std::string_view list, int& count) {
  testing::internal::CaptureStderr();
  count = count_list(list, true);
  return testing::internal::GetCapturedStderr();
}

TEST(CountList, EntriesAndPrinting) {
  struct Case {
    std::string_view list;
    int count;
    const char* printed;
  } cases[] = {
      {"", 0, ""},           {",", 0, ""}, {"  \n\t ,\n", 0, ""}, {"EXE,,  COM\nPIF", 3, "EXE|COM|PIF"},
      {"\rA", 1, "\rA"},  // a carriage return is an ordinary byte
      {"a/b/c", 1, "a/b/c"},
  };
  for (const auto& c : cases) {
    // Starts at a value no list can give, so a count left unset shows up. The captured call must
    // come first, as it fills count for the next check.
    int count = -1;
    EXPECT_EQ(captured_list(c.list, count), c.printed) << c.list;
    EXPECT_EQ(count, c.count) << c.list;
    EXPECT_EQ(count_list(c.list, false), c.count);
  }
}

TEST(Trim, BlanksOnly) {
  EXPECT_EQ(trim_leading_blanks(" \t x "), "x ");
  EXPECT_EQ(trim_leading_blanks("  \t"), "");
  EXPECT_EQ(trim_leading_blanks("\n x"), "\n x");  // a line feed is no blank
  EXPECT_EQ(trim_trailing_blanks("x \n"), "x \n");
  EXPECT_EQ(trim_trailing_blanks("x \t "), "x");
  EXPECT_EQ(trim_trailing_blanks(""), "");
  // The characters form a set, taken in any order: both blanks go, then the dot, and the scan
  // stops at the e, so the inner dot stays.
  EXPECT_EQ(strip_trailing_chars("virus.exe.  ", '\t', ' ', '.'), "virus.exe");
  EXPECT_EQ(strip_trailing_chars("a.b\r\n \r", '\r', '\n', ' '), "a.b");
}

TEST(Trim, FixedFieldsInPlace) {
  Text512 t(" \t name.exe. \t");
  trim_leading_blanks(t);
  EXPECT_EQ(t, "name.exe. \t");
  strip_trailing_chars(t, '\t', ' ', '.');
  EXPECT_EQ(t, "name.exe");
  EXPECT_EQ(t.c_str()[t.size()], '\0');
}

TEST(AppendText, BuildsLinesInOrder) {
  std::optional<std::string> slot;
  append_text(slot, "a", "\n");
  append_text(slot, "b", "\n");
  append_text(slot, "c", "\n");
  EXPECT_EQ(*slot, "a\nb\nc");
  std::optional<std::string> empty;
  append_text(empty, "", "\n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  // The separator depends on whether the slot holds a value, not on whether its text is empty: the
  // first append gave "" and this one adds "\n".
  append_text(empty, "", "\n");
  EXPECT_EQ(*empty, "\n");
}

TEST(FindNocase, LeftmostAsciiOnly) {
  constexpr auto npos = std::string_view::npos;
  EXPECT_EQ(find_nocase("a filename=x", "NAME"), 6u);
  EXPECT_EQ(find_nocase("filename=", "NAME"), 4u);
  // The match begun at 0 fails on its third character, and the search has to resume at 1, inside
  // the part already compared.
  EXPECT_EQ(find_nocase("aaab", "aab"), 1u);
  EXPECT_EQ(find_nocase("abc", ""), 0u);
  EXPECT_EQ(find_nocase("", ""), 0u);
  EXPECT_EQ(find_nocase("", "a"), npos);
  EXPECT_EQ(find_nocase("xna", "name"), npos);
  EXPECT_EQ(find_nocase("\xC4", "\xE4"), npos);  // bytes from 0x80 up never fold
  EXPECT_EQ(find_nocase("x\xC4y", "\xC4Y"), 1u);
}

TEST(HoldsAny, EveryPlaceAndNoNeighbour) {
  // Every byte but the ones looked for, in words and in the rest of a word.
  std::string none;
  for (int c = 0; c < 256; ++c)
    if (c != '"' && c != ';') none.push_back(static_cast<char>(c));
  // Makes 255 bytes, 31 words of eight and 7 over, so a NUL stands in the first word and another
  // in the rest.
  none.push_back('\0');
  // The extra parentheses keep the macro from splitting its argument at the template comma.
  EXPECT_FALSE((holds_any<'"', ';'>(none)));
  EXPECT_FALSE((holds_any<'"', ';'>("")));
  for (std::size_t size = 1; size <= 19; ++size)
    for (std::size_t at = 0; at < size; ++at) {
      std::string text(size, '\xA2');  // '"' with the high bit set
      text[at] = ';';
      EXPECT_TRUE((holds_any<'"', ';'>(text))) << size << " " << at;
      text[at] = '\0';
      EXPECT_FALSE((holds_any<'"', ';'>(text))) << size << " " << at;
    }
}

TEST(FixedText, CutsAtCapacityAndNul) {
  Text512 t(std::string(600, 'x'));
  // One of the 512 bytes is kept for the closing NUL.
  EXPECT_EQ(t.size(), 511u);
  EXPECT_FALSE(t.append("y"));
  EXPECT_EQ(t.size(), 511u);
  Text512 u(std::string_view("ab\0cd", 5));
  EXPECT_EQ(u, "ab");
  EXPECT_TRUE(u.append("c"));
  EXPECT_EQ(u, "abc");
  u.assign(u.view().substr(1));  // from its own storage
  EXPECT_EQ(u, "bc");
}

}  // namespace
}  // namespace qm
