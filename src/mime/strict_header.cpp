// The strict reading of one part header: a field-by-field state machine fed
// one piece at a time, with a second machine for the structured values of
// the three fields that carry names, media types and transfer encodings.
#include "mime/strict_header.h"

#include <cstring>

#include "util/strings.h"

namespace qm {

namespace {

constexpr std::size_t kMaxLine = 998;  // bytes of a line, its line end not counted


constexpr std::array<bool, 256> kToken = [] {
  std::array<bool, 256> t{};
  for (int c = 33; c < 127; ++c) t[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("()<>@,;:\\\"/[]?=")) t[static_cast<unsigned char>(c)] = false;
  return t;
}();
constexpr bool is_token(char c) noexcept { return kToken[static_cast<unsigned char>(c)]; }
// A byte of a parameter's name: RFC 2231 keeps '*', '\'' and '%' for itself.
constexpr bool is_attr(char c) noexcept { return is_token(c) && c != '*' && c != '\'' && c != '%'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr bool is_base64(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '/' || c == '=';
}

// Whether a field name in lower case holds one of the three names.
bool holds_content_name(std::string_view lower) noexcept {
  if (lower.size() < 12) return false;
  for (std::string_view known : {"content-type", "content-disposition", "content-transfer-encoding"})
    if (lower.find(known) != std::string_view::npos) return true;
  return false;
}


// The bytes of a field name, but for the colon that ends it.
constexpr std::array<bool, 256> kNameByte = [] {
  std::array<bool, 256> t{};
  for (int c = 33; c < 127; ++c) t[static_cast<std::size_t>(c)] = c != ':';
  return t;
}();

// The bytes of a quoted string that change nothing once it is known to
// hold no encoded words.
constexpr std::array<bool, 256> kQuotedPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c)
    t[static_cast<std::size_t>(c)] = c != 0x7F && c != '"' && c != '\\' && c != '=' && c != '?';
  t['\t'] = true;
  return t;
}();

// Whether `name` is `lower` (lower-case letters and '-') in any letter
// case: OR-ing 0x20 maps only the two cases of a letter onto it, and only
// '-' (and bytes below 33, never in a field name) onto '-'.
bool is_name_nocase(std::string_view name, std::string_view lower) noexcept {
  const std::size_t n = name.size();
  if (n != lower.size()) return false;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if ((word::load(name.data() + i) | word::kCase) != word::load(lower.data() + i)) return false;
  for (; i < n; ++i)
    if ((name[i] | 0x20) != lower[i]) return false;
  return true;
}

// Where the run of field name bytes from i in p[i, n) ends, eight bytes at
// a time: a byte below 33 or above 126, or the colon, stops it.
std::size_t name_end(const char* p, std::size_t i, std::size_t n) noexcept {
  using word::kOnes;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = word::load(p + i);
    const std::uint64_t below = (x - kOnes * 33) & ~x;  // a byte below 33 (or one of 128 and above)
    const std::uint64_t above = (x + kOnes * 1) | x;    // a byte of 127 and above
    if (((below | above) & word::kHigh) != 0 || word::bytes_equal(x, ':') != 0) break;
  }
  while (i < n && kNameByte[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// Where the first LF, CR or NUL stands in p[i, n), eight bytes at a time.
std::size_t find_stop(const char* p, std::size_t i, std::size_t n) noexcept {
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = word::load(p + i);
    if ((word::bytes_equal(x, '\n') | word::bytes_equal(x, '\r') | word::zero_bytes(x)) != 0) break;
  }
  while (i < n && p[i] != '\n' && p[i] != '\r' && p[i] != '\0') ++i;
  return i;
}

// Where, from i in p[i, n) (i at least 3), the first eight bytes stand
// that may hold an LF, CR or NUL, or an 'e' with an 'n' three bytes before
// it (any case); where too few are left to look at eight at a time.
std::size_t scan_end(const char* p, std::size_t i, std::size_t n) noexcept {
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t x = word::load(p + i);
    const std::uint64_t stop = word::bytes_equal(x, '\n') | word::bytes_equal(x, '\r') | word::zero_bytes(x);
    if ((stop | (word::letters_equal(x, 'e') & word::letters_equal(word::load(p + i - 3), 'n'))) != 0) return i;
  }
  return i;
}

// What the scan of a line looks for: where a run ends (LF, CR, NUL), and
// the last letter of "name".
enum : unsigned char { kStop = 1, kLastLetter = 2 };
constexpr std::array<unsigned char, 256> kScan = [] {
  std::array<unsigned char, 256> t{};
  t['\n'] = t['\r'] = t[0] = kStop;
  t['e'] = t['E'] = kLastLetter;
  return t;
}();

constexpr std::string_view kNoFieldName = "a line without a field name";
constexpr std::string_view kBlankFirst = "a continuation line without a field";

}  // namespace

void StrictHeader::reset(bool message_header) noexcept {
  shape_piece_ = {};
  message_header_ = message_header;
  first_line_ = true;
  clean_ = true;
  names_ = false;
  letters_ = 0;
  counts_ = {};
  te_sound_ = false;
  te_.clear();
  refused_.clear();
  location_.clear();
  container_ = false;
  type_.clear();
  last_ = {};
  field_open_ = false;
  field_ = {};
  phase_ = Phase::none;
  field_name_.clear();
  continuation_ = false;
  fold_blanks_ = false;
  line_length_ = 0;
  line_has_text_ = false;
  param_count_ = 0;
  value_ = Value::before_type;
}

std::string_view StrictHeader::location_name() const noexcept {
  std::string_view n = location_.view();
  const std::size_t end = n.find_first_of("?#");
  if (end != std::string_view::npos) n = n.substr(0, end);
  constexpr std::string_view kAround = " \t\"<>";
  const std::size_t from = n.find_first_not_of(kAround);
  if (from == std::string_view::npos) return {};
  return n.substr(from, n.find_last_not_of(kAround) - from + 1);
}

std::string_view StrictHeader::transfer_encoding() const noexcept {
  return counts_[2] == 1 && te_sound_ ? te_.view() : te_.view().substr(0, 0);  // empty, but never a null pointer
}

void StrictHeader::refuse() noexcept {
  field_.sound = false;
  if (value_ != Value::refused && phase_ == Phase::value) value_ = Value::refused;
  if (!clean_) return;
  clean_ = false;
  refused_.assign(field_name_.empty() ? kNoFieldName : field_name_.view());
}

bool StrictHeader::open_field(bool sound) noexcept {
  const bool ended = field_open_;
  if (field_open_) end_field();
  field_open_ = true;
  field_ = {};
  field_name_.clear();
  name_too_long_ = false;
  phase_ = Phase::field_name;
  param_count_ = 0;
  value_ = Value::before_type;
  if (!sound) {
    phase_ = Phase::none;
    field_.sound = false;
    if (clean_) {
      clean_ = false;
      refused_.assign(kBlankFirst);
    }
  }
  return ended;
}

void StrictHeader::end_field() noexcept {
  if (phase_ == Phase::field_name) refuse();  // no colon
  if (phase_ == Phase::value && field_.kind != StrictField::other && field_.kind != StrictField::location) {
    if (value_ == Value::token_value) {
      end_param_value();
      if (value_ != Value::refused) value_ = Value::after_value;
    }
    if (value_ != Value::subtype && value_ != Value::after_value && value_ != Value::before_attr) refuse();
    for (std::size_t i = 0; i < param_count_; ++i) {
      const std::uint32_t s = params_[i].sections;
      if ((s & (s + 1)) != 0) refuse();  // sections must run 0, 1, ... without a gap
    }
    if (field_.kind == StrictField::transfer_encoding) te_sound_ = field_.sound;
  }
  last_ = field_;
  field_open_ = false;
  phase_ = Phase::none;
}

bool StrictHeader::finish() noexcept {
  if (!field_open_) return false;
  end_field();
  return true;
}

// How many letters of "name" the bytes read end with, after one more byte:
// a table by the count before it and the byte.
constexpr std::array<std::array<std::uint8_t, 256>, 4> kLetters = [] {
  std::array<std::array<std::uint8_t, 256>, 4> t{};
  constexpr std::string_view kName = "name";
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t c = 0; c < 256; ++c) {
      const char l = static_cast<char>(c | 0x20);
      t[k][c] = l == kName[k] ? static_cast<std::uint8_t>(k + 1) : l == 'n' ? 1 : 0;
    }
  }
  return t;
}();

void StrictHeader::note_name_byte(char c) noexcept {
  letters_ = kLetters[letters_][static_cast<unsigned char>(c)];
  if (letters_ == 4) {
    names_ = true;
    letters_ = 0;
  }
}

void StrictHeader::field_name_byte(char c) noexcept {
  if (c == ':') {
    if (field_name_.empty()) {
      refuse();
      phase_ = Phase::none;
      return;
    }
    int which = -1;
    if (!name_too_long_) {
      // The name compared by its length first.
      const std::string_view n = field_name_.view();
      const std::size_t len = n.size();
      if (len == 12 && is_name_nocase(n, "content-type")) {
        field_.kind = StrictField::content_type;
        which = 0;
      } else if (len == 19 && is_name_nocase(n, "content-disposition")) {
        field_.kind = StrictField::disposition;
        which = 1;
      } else if (len == 25 && is_name_nocase(n, "content-transfer-encoding")) {
        field_.kind = StrictField::transfer_encoding;
        which = 2;
      } else if (len == 16 && is_name_nocase(n, "content-location")) {
        field_.kind = StrictField::location;
        location_.clear();
      } else if (len >= 12) {
        std::array<char, 64> lower;
        for (std::size_t k = 0; k < len; ++k) lower[k] = ascii_lower(n[k]);
        if (holds_content_name({lower.data(), len})) {
          // Bytes before or after one of the three names: readers that skip
          // them, or compare only the name's length, see it.
          refuse();
        }
      }
    }
    phase_ = Phase::value;
    value_ = Value::before_type;
    if (which >= 0 && ++counts_[static_cast<std::size_t>(which)] > 1) refuse();
    return;
  }
  const auto u = static_cast<unsigned char>(c);
  if (c == ' ' && mbox_line_ && field_name_.view() == "From") {
    phase_ = Phase::none;  // the mbox envelope line
    return;
  }
  if (u < 33 || u > 126) {
    refuse();
    phase_ = Phase::none;
    return;
  }
  if (!field_name_.push(c)) name_too_long_ = true;
}

void StrictHeader::begin_param_value(std::string_view name) noexcept {
  // One entry per parameter name: written whole once, or in sections each once.
  std::size_t i = 0;
  for (; i < param_count_; ++i)
    if (equals_nocase({params_[i].name.data(), params_[i].length}, name)) break;
  if (i == param_count_) {
    if (param_count_ == kMaxParams) {
      refuse();
      return;
    }
    // Only the name's own bytes are written: the rest of the entry is never read.
    Param& p = params_[param_count_++];
    p.length = static_cast<std::uint8_t>(name.size());
    p.whole = false;
    p.sections = 0;
    std::memcpy(p.name.data(), name.data(), name.size());
  }
  Param& p = params_[i];
  if (section_ < 0) {
    if (p.whole || p.sections != 0) refuse();
    p.whole = true;
  } else {
    const std::uint32_t bit = std::uint32_t{1} << section_;
    if (p.whole || (p.sections & bit) != 0) refuse();
    p.sections |= bit;
  }
  apostrophes_ = 0;
  percent_ = 0;
  marker_ = false;
  previous_ = 0;
  word_ = Word::gap;
  if (value_ != Value::refused) value_ = Value::before_value;
}

void StrictHeader::end_param_value() noexcept {
  if (extended_) {
    // charset'language'value in the first section, %HH escapes throughout.
    const int apostrophes = section_ <= 0 ? 2 : 0;
    if (percent_ != 0 || apostrophes_ != apostrophes) refuse();
  }
  if (marker_ && word_ != Word::word_end && word_ != Word::gap) refuse();
}

void StrictHeader::word_byte(char c) noexcept {
  if ((previous_ == '=' && c == '?') || (previous_ == '?' && c == '=')) marker_ = true;
  previous_ = c;
  const auto u = static_cast<unsigned char>(c);
  switch (word_) {
    case Word::gap:
      if (!is_blank(c)) word_ = c == '=' ? Word::equals : Word::not_words;
      break;
    case Word::equals:
      word_part_ = 0;
      word_ = c == '?' ? Word::charset : Word::not_words;
      break;
    case Word::charset:
      if (c == '?') {
        word_ = word_part_ > 0 ? Word::encoding : Word::not_words;
      } else if (is_token(c)) {
        ++word_part_;
      } else {
        word_ = Word::not_words;
      }
      break;
    case Word::encoding:
      word_base64_ = c == 'B' || c == 'b';
      word_ = word_base64_ || c == 'Q' || c == 'q' ? Word::after_encoding : Word::not_words;
      break;
    case Word::after_encoding:
      word_part_ = 0;
      word_ = c == '?' ? Word::text : Word::not_words;
      break;
    case Word::text:
      if (c == '?') {
        word_ = word_part_ > 0 ? Word::closing : Word::not_words;
      } else if (u <= 32 || u >= 127 || (word_base64_ && !is_base64(c))) {
        word_ = Word::not_words;
      } else {
        ++word_part_;
      }
      break;
    case Word::closing: word_ = c == '=' ? Word::word_end : Word::not_words; break;
    case Word::word_end: word_ = is_blank(c) ? Word::gap : Word::not_words; break;
    case Word::not_words: break;
  }
}

void StrictHeader::value_byte(char c) noexcept {
  const StrictField kind = field_.kind;
  if (kind == StrictField::location) {
    if (c == '/') {
      location_.clear();
    } else {
      location_.push(c);
    }
    return;
  }
  if (kind != StrictField::other) read_structured(&c, 1);
}

// The reading of a structured value keeps its place and state in a Cursor
// (locals of read_structured, which the steps below are inlined into); a
// call that reads or changes the state of the reading gets them through
// these three.

[[gnu::always_inline]] inline void StrictHeader::refuse_at(Cursor& r) noexcept {
  value_ = r.v;
  refuse();
  r.v = value_;
}

[[gnu::always_inline]] inline void StrictHeader::begin_value_at(Cursor& r) noexcept {
  value_ = r.v;
  begin_param_value(attr_.view());
  r.v = value_;
}

[[gnu::always_inline]] inline void StrictHeader::end_value_at(Cursor& r, Value next) noexcept {
  value_ = r.v;
  end_param_value();
  r.v = value_ != Value::refused ? next : value_;
}

[[gnu::always_inline]] inline void StrictHeader::before_type_run(Cursor& r, StrictField kind) noexcept {
  while (r.k < r.m && is_blank(r.p[r.k])) ++r.k;
  if (r.k == r.m) return;
  const char c = r.p[r.k++];
  if (!is_token(c)) return refuse_at(r);
  r.v = kind == StrictField::content_type ? Value::type : Value::subtype;
  if (kind == StrictField::transfer_encoding) te_.push(c);
  if (kind == StrictField::content_type) {
    type_.clear();
    type_.push(c);
  }
}

[[gnu::always_inline]] inline void StrictHeader::type_run(Cursor& r) noexcept {
  const std::size_t e0 = r.k;
  while (r.k < r.m && is_token(r.p[r.k])) ++r.k;
  type_.append({r.p + e0, r.k - e0});
  if (r.k == r.m) return;
  if (r.p[r.k++] != '/') return refuse_at(r);
  r.v = Value::slash;
  container_ = equals_nocase(type_.view(), "multipart") || equals_nocase(type_.view(), "message");
}

[[gnu::always_inline]] inline void StrictHeader::subtype_run(Cursor& r, StrictField kind) noexcept {
  const std::size_t e0 = r.k;
  while (r.k < r.m && is_token(r.p[r.k])) ++r.k;
  if (kind == StrictField::transfer_encoding) te_.append({r.p + e0, r.k - e0});
  if (r.k == r.m) return;
  const char c = r.p[r.k++];
  if (is_blank(c)) {
    r.v = Value::after_value;
  } else if (c == ';' && kind != StrictField::transfer_encoding) {
    r.v = Value::before_attr;
  } else {
    refuse_at(r);
  }
}

[[gnu::always_inline]] inline void StrictHeader::after_value_run(Cursor& r, StrictField kind) noexcept {
  while (r.k < r.m && is_blank(r.p[r.k])) ++r.k;
  if (r.k == r.m) return;
  if (r.p[r.k++] == ';' && kind != StrictField::transfer_encoding) {
    r.v = Value::before_attr;
  } else {
    refuse_at(r);
  }
}

[[gnu::always_inline]] inline void StrictHeader::before_attr_run(Cursor& r) noexcept {
  while (r.k < r.m && is_blank(r.p[r.k])) ++r.k;
  if (r.k == r.m) return;
  const char c = r.p[r.k++];
  if (!is_attr(c)) return refuse_at(r);
  attr_.clear();
  attr_.push(c);
  section_ = -1;
  leading_zero_ = false;
  extended_ = false;
  r.v = Value::attr;
}

[[gnu::always_inline]] inline void StrictHeader::attr_run(Cursor& r) noexcept {
  const std::size_t e0 = r.k;
  while (r.k < r.m && is_attr(r.p[r.k])) ++r.k;
  if (!attr_.append({r.p + e0, r.k - e0})) refuse_at(r);
  if (r.k == r.m || r.v == Value::refused) return;
  const char c = r.p[r.k++];
  if (c == '*') {
    r.v = Value::section_start;
  } else if (c == '=') {
    begin_value_at(r);
  } else {
    refuse_at(r);
  }
}

[[gnu::always_inline]] inline void StrictHeader::section_byte(Cursor& r) noexcept {
  const char c = r.p[r.k++];
  if (r.v == Value::section_ext) {
    if (c != '=') return refuse_at(r);
    extended_ = true;
    return begin_value_at(r);
  }
  if (is_digit(c)) {
    if (r.v == Value::section_start) {
      section_ = c - '0';
      leading_zero_ = c == '0';
      r.v = Value::section_digits;
      return;
    }
    section_ = section_ * 10 + (c - '0');
    if (leading_zero_ || section_ > 31) refuse_at(r);
  } else if (c == '*' && r.v == Value::section_digits) {
    r.v = Value::section_ext;
  } else if (c == '=') {
    if (r.v == Value::section_start) extended_ = true;
    begin_value_at(r);
  } else {
    refuse_at(r);
  }
}

[[gnu::always_inline]] inline void StrictHeader::before_value_byte(Cursor& r) noexcept {
  const char c = r.p[r.k];
  if (c == '"' && !extended_) {
    ++r.k;
    r.v = Value::quoted;
  } else if (is_token(c)) {
    r.v = Value::token_value;  // the byte is read there
  } else {
    ++r.k;
    refuse_at(r);
  }
}

[[gnu::always_inline]] inline void StrictHeader::extended_run(Cursor& r) noexcept {
  for (; r.k < r.m && is_token(r.p[r.k]); ++r.k) {
    const char c = r.p[r.k];
    if (percent_ > 0) {
      if (!is_hex(c)) {
        ++r.k;
        return refuse_at(r);
      }
      --percent_;
    } else if (c == '%') {
      percent_ = 2;
    } else if (c == '\'') {
      ++apostrophes_;
    }
  }
}

[[gnu::always_inline]] inline void StrictHeader::token_value_run(Cursor& r) noexcept {
  if (!extended_) {
    while (r.k < r.m && is_token(r.p[r.k])) ++r.k;
  } else {
    extended_run(r);
    if (r.v == Value::refused) return;
  }
  if (r.k == r.m) return;
  const char c = r.p[r.k++];
  if (is_blank(c) || c == ';') {
    end_value_at(r, c == ';' ? Value::before_attr : Value::after_value);
  } else {
    refuse_at(r);
  }
}

[[gnu::always_inline]] inline void StrictHeader::quoted_run(Cursor& r) noexcept {
  if (word_ == Word::not_words && !marker_) {
    // Known to hold no encoded words: plain bytes change nothing but the
    // byte last read.
    const std::size_t e0 = r.k;
    while (r.k < r.m && kQuotedPlain[static_cast<unsigned char>(r.p[r.k])]) ++r.k;
    if (r.k > e0) previous_ = r.p[r.k - 1];
    if (r.k == r.m) return;
  }
  const char c = r.p[r.k++];
  const auto u = static_cast<unsigned char>(c);
  if (c == '"') {
    end_value_at(r, Value::after_value);
  } else if (c == '\\' || u == 0x7F || (u < 0x20 && !is_blank(c))) {
    refuse_at(r);
  } else {
    word_byte(c);
  }
}


// The structured value of one of the three fields, a run of bytes at a
// time: one loop over the run with the state kept in locals, each state
// reading its bytes in a step of its own. Only what happens once or twice
// a parameter (its name looked up, its value closed, an encoded word
// read, a refusal) goes through a call.
void StrictHeader::read_structured(const char* p, std::size_t m) noexcept {
  const StrictField kind = field_.kind;
  Cursor r{p, m, 0, value_};
  while (r.k < r.m) {
    switch (r.v) {
      case Value::before_type: before_type_run(r, kind); break;
      case Value::type: type_run(r); break;
      case Value::slash:
        if (!is_token(r.p[r.k++])) {
          refuse_at(r);
        } else {
          r.v = Value::subtype;
        }
        break;
      case Value::subtype: subtype_run(r, kind); break;
      case Value::after_value: after_value_run(r, kind); break;
      case Value::before_attr: before_attr_run(r); break;
      case Value::attr: attr_run(r); break;
      case Value::section_start:
      case Value::section_digits:
      case Value::section_ext: section_byte(r); break;
      case Value::before_value: before_value_byte(r); break;
      case Value::token_value: token_value_run(r); break;
      case Value::quoted: quoted_run(r); break;
      case Value::refused: r.k = r.m; break;
    }
  }
  value_ = r.v;
}

void StrictHeader::read_run(std::string_view run) noexcept {
  const char* p = run.data();
  const std::size_t m = run.size();
  std::size_t k = 0;
  while (k < m && phase_ == Phase::field_name) {
    std::size_t e = name_end(p, k, m);
    if (!field_name_.append({p + k, e - k})) name_too_long_ = true;
    if (e < m) field_name_byte(p[e++]);  // the colon, or what refuses the field
    k = e;
  }
  // An unstructured value, or a line refused, needs nothing more.
  if (k < m && phase_ == Phase::value && field_.kind != StrictField::other) {
    if (field_.kind == StrictField::location) {
      for (; k < m; ++k) value_byte(p[k]);
    } else {
      read_structured(p + k, m - k);
    }
  }
}

// A line of the common kind, from its shape: what the field name, the
// structured value and the scan for the letters would leave, in one go.
void StrictHeader::take_shape(std::string_view line) noexcept {
  const LineShape& s = shape_;
  field_name_.append({line.data(), s.colon});
  const auto which = static_cast<std::size_t>(s.field);  // the order of counts_
  constexpr std::array<StrictField, 3> kKinds{StrictField::content_type, StrictField::disposition,
                                              StrictField::transfer_encoding};
  field_.kind = kKinds[which];
  phase_ = Phase::value;
  value_ = Value::before_type;
  line_length_ = s.text_end;
  if (s.names) names_ = true;
  letters_ = s.letters;
  if (++counts_[which] > 1) return refuse();
  if (s.field == ShapeField::content_type) {
    type_.clear();
    type_.append(s.type_token(line));
    container_ = (line[s.type] | 0x20) == 'm' &&
                 (equals_nocase(type_.view(), "multipart") || equals_nocase(type_.view(), "message"));
  } else if (s.field == ShapeField::transfer_encoding) {
    te_.append(s.type_token(line));
  }
  if (s.param_count != 0) {
    // The field was opened by this line, so the table holds only its
    // parameters, each written whole: a name may stand once.
    static_assert(LineShape::kMaxParams <= kMaxParams && LineShape::kMaxAttr <= sizeof(Param::name));
    for (std::size_t i = 0; i < s.param_count; ++i) {
      const std::string_view name(line.data() + s.params[i].attr, s.params[i].attr_length);
      for (std::size_t j = 0; j < i; ++j) {
        if (equals_nocase({params_[j].name.data(), params_[j].length}, name)) {
          param_count_ = i;
          return refuse();
        }
      }
      Param& p = params_[i];
      p.length = static_cast<std::uint8_t>(name.size());
      p.whole = true;
      p.sections = 0;
      std::memcpy(p.name.data(), name.data(), name.size());
    }
    param_count_ = s.param_count;
    section_ = -1;
    leading_zero_ = false;
    extended_ = false;
    apostrophes_ = 0;
    percent_ = 0;
    marker_ = false;
    previous_ = 0;
    word_ = Word::gap;
  }
  switch (s.end) {
    case ShapeEnd::token: value_ = s.param_count == 0 ? Value::subtype : Value::token_value; break;
    case ShapeEnd::blank: value_ = Value::after_value; break;
    case ShapeEnd::semicolon: value_ = Value::before_attr; break;
  }
}

// The first piece of a line. A folded line goes on with the field: its
// line break and leading blanks read as one blank (the letters of "name"
// are looked for across it, whatever pieces the blanks come in). Any other
// line opens a field, and one of the common shape is read whole from its
// shape: then true.
[[gnu::always_inline]] inline bool StrictHeader::begin_line(std::string_view piece, bool& ended) noexcept {
  line_length_ = 0;
  line_has_text_ = false;
  fold_blanks_ = false;
  if (is_blank(piece[0]) && field_open_) {
    continuation_ = true;
    fold_blanks_ = true;
    if (phase_ == Phase::value) value_byte(' ');
    if (phase_ == Phase::field_name) refuse();
  } else {
    continuation_ = false;
    letters_ = 0;
    mbox_line_ = message_header_ && first_line_;
    ended = open_field(!is_blank(piece[0]));
    if (phase_ == Phase::field_name && read_line_shape(piece, shape_, !names_)) {
      first_line_ = false;
      take_shape(piece);
      shape_piece_ = piece;
      return true;
    }
  }
  first_line_ = false;
  return false;
}

// Where the run from i up to the next byte that ends a line or is refused
// anywhere (LF, CR or NUL) ends, the run looked through for the letters
// "name" on the way; `letters` tells how many of them the bytes before it
// end with, and then the run.
[[gnu::always_inline]] inline std::size_t StrictHeader::letter_run(const char* p, std::size_t i, std::size_t n,
                                                                   std::uint8_t& letters) noexcept {
  if (names_) return find_stop(p, i, n);
  // Its first bytes may end the letters of what came before it.
  std::size_t j = i;
  for (; j < n && j < i + 3; ++j) {
    const auto u = static_cast<unsigned char>(p[j]);
    if ((kScan[u] & kStop) != 0) return j;
    letters = kLetters[letters][u];
    if (letters == 4) {
      names_ = true;
      letters = 0;
    }
  }
  if (j < i + 3) return j;
  while (j < n) {
    j = scan_end(p, j, n);
    // Byte by byte up to the byte that stopped the look eight at a time.
    const std::size_t to = j + 8 < n ? j + 8 : n;
    for (; j < to; ++j) {
      const unsigned char c = kScan[static_cast<unsigned char>(p[j])];
      if (c == 0) continue;
      if ((c & kStop) != 0) break;
      if ((p[j - 1] | 0x20) == 'm' && (p[j - 2] | 0x20) == 'a' && (p[j - 3] | 0x20) == 'n') names_ = true;
    }
    if (j < to) break;
  }
  // What the run ends with depends on its last three bytes only.
  letters = 0;
  for (std::size_t q = j - 3; q < j; ++q) letters = kLetters[letters][static_cast<unsigned char>(p[q])];
  if (letters == 4) letters = 0;
  return j;
}

// What the bytes of the line up to i, read in full, leave to judge: its
// length, and, at its end, a field name without a colon or a continuation
// line of blanks only.
void StrictHeader::end_line(std::string_view piece, std::size_t i, bool line_end) noexcept {
  if (line_length_ > kMaxLine) refuse();
  // Only a continuation line can be one of blanks only.
  if (continuation_ && !line_has_text_)
    for (std::size_t k = 0; k < i && !line_has_text_; ++k) line_has_text_ = !is_blank(piece[k]) && piece[k] != '\0';
  if (!line_end) return;
  if (phase_ == Phase::field_name) {
    refuse();  // no colon on the line
    phase_ = Phase::none;
  }
  if (continuation_ && !line_has_text_) refuse();  // a line of blanks only
}

bool StrictHeader::take(std::string_view piece, bool line_start) noexcept {
  shape_piece_ = {};
  if (piece.empty()) return false;
  bool ended = false;
  if (line_start && begin_line(piece, ended)) return ended;
  std::size_t i = 0;
  const std::size_t n = piece.size();
  if (fold_blanks_) {
    while (i < n && is_blank(piece[i])) ++i;
    line_length_ += i;
    fold_blanks_ = i == n;
  }
  bool line_end = false;
  std::uint8_t letters = letters_;
  const char* const p = piece.data();
  while (i < n) {
    const std::size_t j = letter_run(p, i, n, letters);
    if (j > i) read_run({p + i, j - i});
    line_length_ += j - i;
    i = j;
    if (j == n) break;
    const char c = p[j];
    if (c == '\n') {
      line_end = true;
      break;
    }
    if (c == '\r') {
      if (j + 1 >= n || p[j + 1] != '\n') refuse();  // a lone CR: readers part ways here
      line_end = true;
      break;
    }
    refuse();  // a NUL byte
    letters = 0;
    ++line_length_;
    i = j + 1;
  }
  letters_ = letters;
  end_line(piece, i, line_end);
  return ended;
}

}  // namespace qm
