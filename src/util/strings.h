// Small byte-text operations shared across the program: list walking, blank
// trimming, case-insensitive search. Only the ASCII letters A-Z fold; bytes
// from 0x80 up are compared as they are. Nothing here knows a character set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "util/fixed_text.h"

namespace qm {

// Tab, comma, space and newline separate the entries of a list.
constexpr bool is_list_separator(char c) noexcept { return c == '\t' || c == ',' || c == ' ' || c == '\n'; }
constexpr bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }
constexpr char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool is_ascii_alnum(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A line is blank when its first byte is CR or LF, whatever follows.
constexpr bool is_blank_line(std::string_view line) noexcept {
  return !line.empty() && (line[0] == '\r' || line[0] == '\n');
}

// Calls fn(entry) for each entry of a list, in order, without copying it.
// fn returns true to go on, false to stop; the result says whether the walk
// reached the end.
template <class Fn>
bool for_each_list_entry(std::string_view list, Fn&& fn) {
  std::size_t i = 0, n = list.size();
  while (i < n) {
    while (i < n && is_list_separator(list[i])) ++i;
    if (i == n) break;
    std::size_t start = i;
    while (i < n && !is_list_separator(list[i])) ++i;
    if (!fn(list.substr(start, i - start))) return false;
  }
  return true;
}

// Number of entries of a list; with `print`, writes them to standard error
// as "first|second|...".
int count_list(std::string_view list, bool print);

// Inline: most texts have no blank to trim, which one test tells.
inline std::string_view trim_leading_blanks(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  return text.substr(i);
}
inline std::string_view trim_trailing_blanks(std::string_view text) noexcept {
  std::size_t n = text.size();
  while (n > 0 && is_blank(text[n - 1])) --n;
  return text.substr(0, n);
}
// Removes trailing bytes as long as the last one is a, b or c.
inline std::string_view strip_trailing_chars(std::string_view text, char a, char b, char c) noexcept {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == a || text[n - 1] == b || text[n - 1] == c)) --n;
  return text.substr(0, n);
}

// In-place forms for fixed text fields.
template <std::size_t N>
void trim_leading_blanks(FixedText<N>& text) noexcept {
  if (is_blank(text[0])) text.assign(trim_leading_blanks(text.view()));
}
template <std::size_t N>
void trim_trailing_blanks(FixedText<N>& text) noexcept {
  text.truncate(trim_trailing_blanks(text.view()).size());
}
template <std::size_t N>
void strip_trailing_chars(FixedText<N>& text, char a, char b, char c) noexcept {
  text.truncate(strip_trailing_chars(text.view(), a, b, c).size());
}

// Absent slot: becomes a copy of `text`. Present: old text, separator, text.
void append_text(std::optional<std::string>& slot, std::string_view text, std::string_view separator);

// Position of the first occurrence of `needle` in `haystack`, ASCII case
// ignored; npos when there is none. An empty needle is found at 0.
std::size_t find_nocase(std::string_view haystack, std::string_view needle) noexcept;

inline bool equals_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
// Header names mostly come in their usual spelling, so the bytes are
// compared as they are first and folded only when that fails.
inline bool starts_with_nocase(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() &&
         (text.substr(0, prefix.size()) == prefix || equals_nocase(text.substr(0, prefix.size()), prefix));
}

// The text up to its first NUL byte: how a line is read for its meaning.
std::string_view up_to_nul(std::string_view bytes) noexcept;

// Eight bytes of text at a time, as one 64-bit word. `zero_bytes` has the
// high bit set of each byte of the word that is zero; above (after) the
// first such byte it may also mark others, so a search takes a hit as a
// place to look at byte by byte. `bytes_equal` marks the bytes equal to
// `c`, `letters_equal` those equal to the lower-case letter `lower` in any
// case.
namespace word {
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
constexpr std::uint64_t kCase = 0x2020202020202020ULL;
inline std::uint64_t load(const char* p) noexcept {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}
constexpr std::uint64_t zero_bytes(std::uint64_t v) noexcept { return (v - kOnes) & ~v & kHigh; }
constexpr std::uint64_t bytes_equal(std::uint64_t x, char c) noexcept {
  return zero_bytes(x ^ (kOnes * static_cast<unsigned char>(c)));
}
constexpr std::uint64_t letters_equal(std::uint64_t x, char lower) noexcept {
  return zero_bytes((x | kCase) ^ (kOnes * static_cast<unsigned char>(lower)));
}
}  // namespace word

// Whether `text` holds any of `Bytes`: sixteen bytes of it at a time, each
// compared with every byte looked for at once; the rest of a text that is
// not a whole number of sixteen-byte blocks in one block filled up with
// zero bytes (zero is none of them).
template <char... Bytes>
bool holds_any(std::string_view text) noexcept {
  static_assert(sizeof...(Bytes) > 0 && ((Bytes != 0) && ...));
  using Block = char __attribute__((vector_size(16)));
  const auto hit = [](const char* at) {
    Block block;
    std::memcpy(&block, at, sizeof block);
    const Block found = ((block == Bytes) | ...);
    std::uint64_t halves[2];
    std::memcpy(halves, &found, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  };
  std::size_t i = 0;
  for (; i + 16 <= text.size(); i += 16)
    if (hit(text.data() + i)) return true;
  if (i == text.size()) return false;
  char rest[16] = {};
  std::memcpy(rest, text.data() + i, text.size() - i);
  return hit(rest);
}

}  // namespace qm
