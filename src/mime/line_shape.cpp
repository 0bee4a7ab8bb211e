// The one-pass reading of a header line of the common kind: the field name
// compared eight bytes at a time, the value read as runs of one byte class
// each (a state of its own per run), the letters "name" looked for eight
// bytes at a time.
#include "mime/line_shape.h"

#include <algorithm>
#include <cstring>

#include "util/strings.h"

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
// Eight places at a time (the last eight overlapping the ones before, or
// the bytes before `from` for a short run): those where an 'e' stands with
// an 'n' three bytes before it are looked at closely. Only a run that ends
// within ten bytes of the line's start is read a byte at a time.
std::size_t find_name(const char* p, std::size_t from, std::size_t n) noexcept {
  const auto is = [p](std::size_t i, char lower) { return (p[i] | 0x20) == lower; };
  const auto at = [&](std::size_t j) { return is(j, 'e') && is(j - 1, 'm') && is(j - 2, 'a') && is(j - 3, 'n'); };
  const std::size_t first = from + 3;  // the first place of the 'e'
  if (first >= n) return n;
  if (n < 11) {
    for (std::size_t j = first; j < n; ++j)
      if (at(j)) return j - 3;
    return n;
  }
  for (std::size_t j = first;; j += 8) {
    if (j + 8 > n) j = n - 8;
    if ((word::letters_equal(word::load(p + j), 'e') & word::letters_equal(word::load(p + j - 3), 'n')) != 0)
      for (std::size_t k = std::max(j, first); k < j + 8; ++k)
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

// Whether a parameter's name ends in the letters "name" (any case): OR-ing
// 0x20 maps only the two cases of a letter onto it.
bool names_by_attr(const char* p, const LineShape& s, std::size_t count) noexcept {
  constexpr std::uint32_t kCase = 0x20202020U;
  std::uint32_t name;
  std::memcpy(&name, "name", 4);
  for (std::size_t i = 0; i < count; ++i) {
    const ShapeParam& q = s.params[i];
    if (q.attr_length < 4) continue;
    std::uint32_t x;
    std::memcpy(&x, p + q.attr + q.attr_length - 4, 4);
    if ((x | kCase) == name) return true;
  }
  return false;
}

// The states of the value's reading.
enum class State : std::uint8_t { gap, semicolon, attr, value };

// Where the reading of the value stands: p[i] is the next byte, p[end]
// the line end, `count` parameters read.
struct Reader {
  const char* p;
  std::size_t i;
  std::size_t end;
  std::size_t count;
  State state;
};

// Runs of one class: where the run from i ends.
[[gnu::always_inline]] inline std::size_t run_of(const char* p, std::size_t i, std::uint8_t cls) noexcept {
  while ((byte_class(p[i]) & cls) != 0) ++i;
  return i;
}

// The field name, the spaces after its colon and the value's tokens
// (`type/subtype` for a Content-Type): where they end, or 0 when the line
// does not begin so.
[[gnu::always_inline]] inline std::size_t read_head(const char* p, std::size_t n, LineShape& s) noexcept {
  std::size_t colon = 0;
  if (!read_field_name(p, n, s.field, colon)) return 0;
  s.colon = static_cast<std::uint16_t>(colon);
  // Every run below stops at the line end: CR and LF are in no class.
  std::size_t i = colon + 1;
  while (p[i] == ' ') ++i;
  s.type = static_cast<std::uint16_t>(i);
  i = run_of(p, i, kToken);
  if (i == s.type) return 0;
  s.type_length = static_cast<std::uint16_t>(i - s.type);
  if (s.field == ShapeField::content_type) {
    if (p[i] != '/') return 0;
    const std::size_t sub = ++i;
    i = run_of(p, i, kToken);
    if (i == sub) return 0;
  }
  s.value_end = static_cast<std::uint16_t>(i);
  s.end = ShapeEnd::token;
  return i;
}

// Blanks, then the line end or a ';'.
[[gnu::always_inline]] inline bool read_gap(Reader& r, LineShape& s) noexcept {
  const std::size_t b = r.i;
  r.i = run_of(r.p, r.i, kBlank);
  if (r.i > b) s.end = ShapeEnd::blank;
  if (r.i == r.end) return true;
  if (r.p[r.i] != ';' || s.field == ShapeField::transfer_encoding) return false;
  ++r.i;
  s.end = ShapeEnd::semicolon;
  r.state = State::semicolon;
  return true;
}

// A parameter's name and its '='.
[[gnu::always_inline]] inline bool read_attr(Reader& r, LineShape& s) noexcept {
  const std::size_t a = r.i;
  r.i = run_of(r.p, r.i, kAttr);
  if (r.i == a || r.i - a > LineShape::kMaxAttr || r.p[r.i] != '=' || r.count == LineShape::kMaxParams) return false;
  ShapeParam& q = s.params[r.count++];
  q.attr = static_cast<std::uint16_t>(a);
  q.attr_length = static_cast<std::uint16_t>(r.i - a);
  ++r.i;
  r.state = State::value;
  return true;
}

// Where the bytes of a quoted string from i end: '=' and '?' are plain
// but where they make "=?" or "?=".
[[gnu::always_inline]] inline std::size_t quoted_end(const char* p, std::size_t i) noexcept {
  for (;;) {
    i = run_of(p, i, kQuoted);
    if (!((p[i] == '=' && p[i + 1] != '?') || (p[i] == '?' && p[i + 1] != '='))) return i;
    ++i;
  }
}

// A parameter's value: a token, or a quoted string of at least one byte.
[[gnu::always_inline]] inline bool read_value(Reader& r, LineShape& s) noexcept {
  const char* const p = r.p;
  std::size_t i = r.i;
  const bool quoted = p[i] == '"';
  std::size_t v = i;
  if (quoted) {
    v = ++i;
    i = quoted_end(p, i);
    if (p[i] != '"' || i == v) return false;
  } else {
    i = run_of(p, i, kToken);
    if (i == v) return false;
  }
  ShapeParam& q = s.params[r.count - 1];
  q.quoted = quoted;
  q.value = static_cast<std::uint16_t>(v);
  q.value_length = static_cast<std::uint16_t>(i - v);
  r.i = quoted ? i + 1 : i;
  s.end = quoted ? ShapeEnd::blank : ShapeEnd::token;
  r.state = State::gap;
  return true;
}

// The parameters after the value's tokens, up to the line end.
[[gnu::always_inline]] inline bool read_params(Reader& r, LineShape& s) noexcept {
  while (r.i < r.end) {
    switch (r.state) {
      case State::gap:
        if (!read_gap(r, s)) return false;
        break;
      case State::semicolon:
        r.i = run_of(r.p, r.i, kBlank);
        r.state = State::attr;
        break;
      case State::attr:
        if (!read_attr(r, s)) return false;
        break;
      case State::value:
        if (!read_value(r, s)) return false;
        break;
    }
  }
  // A line that ends where a parameter's name or value is due.
  return !(r.state == State::attr && s.end != ShapeEnd::semicolon) && r.state != State::value;
}

}  // namespace

bool read_line_shape(std::string_view line, LineShape& s, bool look_for_names) noexcept {
  const std::size_t n = line.size();
  if (n < 16 || n > LineShape::kMaxLine || line[n - 1] != '\n') return false;
  const char* const p = line.data();
  const std::size_t head = read_head(p, n, s);
  if (head == 0) return false;
  const std::size_t end = p[n - 2] == '\r' ? n - 2 : n - 1;
  Reader r{p, head, end, 0, State::gap};
  if (!read_params(r, s)) return false;
  const std::size_t count = r.count;
  s.param_count = static_cast<std::uint8_t>(count);
  s.text_end = static_cast<std::uint16_t>(end);
  // The bytes before the value (the field name, the colon, spaces) hold no
  // "name", and none runs over the value's end, where a blank, a ';' or
  // the line end stands. Without a parameter the line holds no '=': the
  // letters in the value change nothing then, unless asked for.
  s.name_in_value = (count != 0 || look_for_names) && find_name(p, s.type, s.value_end) != s.value_end;
  s.names = s.name_in_value || (look_for_names && (names_by_attr(p, s, count) || find_name(p, s.value_end, end) != end));
  s.letters = end_letters(p, end);
  return true;
}

}  // namespace qm
