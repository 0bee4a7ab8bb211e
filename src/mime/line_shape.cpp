// The one-pass reading of a header line of the common kind: the field name
// compared eight bytes at a time, the value read as runs of one byte class
// each (a state of its own per run), the letters "name" looked for eight
// bytes at a time.
#include "mime/line_shape.h"

#include <cstring>

namespace qm {

namespace {

// The byte classes, one table.
enum : std::uint8_t {
  kToken = 1,   // a byte of a token (printable, no separator)
  kAttr = 2,    // a byte of a parameter's name (a token byte but '*', '\'' and '%')
  kQuoted = 4,  // a byte of a quoted string that needs no second look
  kBlank = 8,   // blank or tab
};
constexpr std::array<std::uint8_t, 256> kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 33; c < 127; ++c) t[static_cast<std::size_t>(c)] = kToken | kAttr;
  for (char c : std::string_view("()<>@,;:\\\"/[]?=")) t[static_cast<unsigned char>(c)] = 0;
  for (char c : std::string_view("*'%")) t[static_cast<unsigned char>(c)] &= static_cast<std::uint8_t>(~kAttr);
  for (int c = 0x20; c < 256; ++c)
    if (c != 0x7F && c != '"' && c != '\\' && c != '=' && c != '?') t[static_cast<std::size_t>(c)] |= kQuoted;
  t['\t'] |= kQuoted | kBlank;
  t[' '] |= kBlank;
  return t;
}();
constexpr std::uint8_t byte_class(char c) noexcept { return kClass[static_cast<unsigned char>(c)]; }

// Whether the bytes at `p` are `lower` (lower-case letters, '-' and ':') in
// any letter case, from byte `from` on: eight at a time, only the letters'
// case bit let go.
bool is_nocase(const char* p, std::string_view lower, std::size_t from) noexcept {
  constexpr std::uint64_t kLetterBit = 0x4040404040404040ULL;
  const std::size_t n = lower.size();
  for (std::size_t i = from;; i += 8) {
    if (i + 8 > n) i = n - 8;  // the last eight bytes, overlapping the ones before
    std::uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, lower.data() + i, 8);
    if ((a | ((b & kLetterBit) >> 1)) != b) return false;
    if (i + 8 >= n) return true;
  }
}

constexpr std::string_view kType = "content-type:";
constexpr std::string_view kDisposition = "content-disposition:";
constexpr std::string_view kEncoding = "content-transfer-encoding:";

// Which field the line opens, with the colon's place; false for any other.
bool read_field_name(const char* p, std::size_t n, ShapeField& field, std::size_t& colon) noexcept {
  if (!is_nocase(p, "content-", 0)) return false;
  const char c = static_cast<char>(p[8] | 0x20);
  std::string_view name;
  if (c == 't') {
    if ((p[9] | 0x20) == 'y') {
      name = kType;
      field = ShapeField::content_type;
    } else {
      name = kEncoding;
      field = ShapeField::transfer_encoding;
    }
  } else if (c == 'd') {
    name = kDisposition;
    field = ShapeField::disposition;
  } else {
    return false;
  }
  if (n < name.size() + 2 || !is_nocase(p, name, 8)) return false;
  colon = name.size() - 1;
  return true;
}

// Where the first letters "name" (any case) begin in p[from, n), or n.
// Eight places at a time (the last eight overlapping the ones before):
// those where an 'e' stands with an 'n' three bytes before it are looked
// at closely.
std::size_t find_name(const char* p, std::size_t from, std::size_t n) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kCase = 0x2020202020202020ULL;
  const auto is = [p](std::size_t i, char lower) { return (p[i] | 0x20) == lower; };
  const auto at = [&](std::size_t j) { return is(j, 'e') && is(j - 1, 'm') && is(j - 2, 'a') && is(j - 3, 'n'); };
  std::size_t j = from + 3;  // the place of the 'e'
  if (j + 8 > n) {
    for (; j < n; ++j)
      if (at(j)) return j - 3;
    return n;
  }
  for (;; j += 8) {
    if (j + 8 > n) j = n - 8;
    std::uint64_t x, y;
    std::memcpy(&x, p + j, 8);
    std::memcpy(&y, p + j - 3, 8);
    const std::uint64_t e = (x | kCase) ^ (kOnes * 'e'), f = (y | kCase) ^ (kOnes * 'n');
    if (((e - kOnes) & ~e & (f - kOnes) & ~f & kHigh) != 0)
      for (std::size_t k = j; k < j + 8; ++k)
        if (at(k)) return k - 3;
    if (j + 8 == n) return n;
  }
}

// How many letters of "name" p[0, n) ends with: the longest end of it that
// begins "name".
std::uint8_t end_letters(const char* p, std::size_t n) noexcept {
  const auto is = [p](std::size_t i, char lower) { return (p[i] | 0x20) == lower; };
  return is(n - 1, 'n')                                       ? 1
         : is(n - 1, 'a') && is(n - 2, 'n')                   ? 2
         : is(n - 1, 'm') && is(n - 2, 'a') && is(n - 3, 'n') ? 3
                                                              : 0;
}

// The states of the value's reading.
enum class State : std::uint8_t { gap, semicolon, attr, value };

}  // namespace

bool read_line_shape(std::string_view line, LineShape& s, bool look_for_names) noexcept {
  const std::size_t n = line.size();
  if (n < 16 || n > LineShape::kMaxLine || line[n - 1] != '\n') return false;
  const char* const p = line.data();
  std::size_t colon = 0;
  if (!read_field_name(p, n, s.field, colon)) return false;
  s.colon = static_cast<std::uint16_t>(colon);
  const std::size_t end = p[n - 2] == '\r' ? n - 2 : n - 1;
  // Every run below stops at the line end: CR and LF are in no class.
  std::size_t i = colon + 1;
  while (p[i] == ' ') ++i;
  s.type = static_cast<std::uint16_t>(i);
  while ((byte_class(p[i]) & kToken) != 0) ++i;
  if (i == s.type) return false;
  s.type_length = static_cast<std::uint16_t>(i - s.type);
  if (s.field == ShapeField::content_type) {
    if (p[i] != '/') return false;
    const std::size_t sub = ++i;
    while ((byte_class(p[i]) & kToken) != 0) ++i;
    if (i == sub) return false;
  }
  s.value_end = static_cast<std::uint16_t>(i);
  s.end = ShapeEnd::token;
  std::size_t count = 0;
  State state = State::gap;
  while (i < end) {
    switch (state) {
      case State::gap: {
        const std::size_t b = i;
        while ((byte_class(p[i]) & kBlank) != 0) ++i;
        if (i > b) s.end = ShapeEnd::blank;
        if (i == end) break;
        if (p[i] != ';' || s.field == ShapeField::transfer_encoding) return false;
        ++i;
        s.end = ShapeEnd::semicolon;
        state = State::semicolon;
        break;
      }
      case State::semicolon:
        while ((byte_class(p[i]) & kBlank) != 0) ++i;
        state = State::attr;
        break;
      case State::attr: {
        const std::size_t a = i;
        while ((byte_class(p[i]) & kAttr) != 0) ++i;
        if (i == a || i - a > LineShape::kMaxAttr || p[i] != '=' || count == LineShape::kMaxParams) return false;
        ShapeParam& q = s.params[count++];
        q.attr = static_cast<std::uint16_t>(a);
        q.attr_length = static_cast<std::uint16_t>(i - a);
        ++i;
        state = State::value;
        break;
      }
      case State::value: {
        ShapeParam& q = s.params[count - 1];
        q.quoted = p[i] == '"';
        if (q.quoted) ++i;
        const std::size_t v = i;
        if (q.quoted) {
          for (;;) {
            while ((byte_class(p[i]) & kQuoted) != 0) ++i;
            // '=' and '?' are plain but where they make "=?" or "?=".
            if (p[i] == '=' && p[i + 1] != '?') {
              ++i;
            } else if (p[i] == '?' && p[i + 1] != '=') {
              ++i;
            } else {
              break;
            }
          }
          if (p[i] != '"' || i == v) return false;
        } else {
          while ((byte_class(p[i]) & kToken) != 0) ++i;
          if (i == v) return false;
        }
        q.value = static_cast<std::uint16_t>(v);
        q.value_length = static_cast<std::uint16_t>(i - v);
        if (q.quoted) ++i;
        s.end = q.quoted ? ShapeEnd::blank : ShapeEnd::token;
        state = State::gap;
        break;
      }
    }
  }
  // A line that ends where a parameter's name or value is due.
  if (state == State::attr && s.end != ShapeEnd::semicolon) return false;
  if (state == State::value) return false;
  s.param_count = static_cast<std::uint8_t>(count);
  s.text_end = static_cast<std::uint16_t>(end);
  // The bytes before the value (the field name, the colon, spaces) hold no "name".
  if (look_for_names) {
    const std::size_t at = find_name(p, s.type, end);
    s.names = at != end;
    s.name_in_value = at < s.value_end;
  } else {
    // Without a parameter the line holds no '=': the letters there change nothing.
    s.name_in_value = count != 0 && find_name(p, s.type, s.value_end) != s.value_end;
    s.names = s.name_in_value;
  }
  s.letters = end_letters(p, end);
  return true;
}

}  // namespace qm
