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
constexpr bool is_hex(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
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
  for (int c = 0x20; c < 256; ++c) t[static_cast<std::size_t>(c)] = c != 0x7F && c != '"' && c != '\\' && c != '=' && c != '?';
  t['\t'] = true;
  return t;
}();

constexpr std::string_view kNoFieldName = "a line without a field name";
constexpr std::string_view kBlankFirst = "a continuation line without a field";

}  // namespace

void StrictHeader::reset(bool message_header) noexcept {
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
      // The name in lower case, compared by its length first.
      std::array<char, 64> lower;
      const std::size_t len = field_name_.size();
      for (std::size_t k = 0; k < len; ++k) lower[k] = ascii_lower(field_name_[k]);
      const std::string_view n(lower.data(), len);
      if (len == 12 && n == "content-type") {
        field_.kind = StrictField::content_type;
        which = 0;
      } else if (len == 19 && n == "content-disposition") {
        field_.kind = StrictField::disposition;
        which = 1;
      } else if (len == 25 && n == "content-transfer-encoding") {
        field_.kind = StrictField::transfer_encoding;
        which = 2;
      } else if (len == 16 && n == "content-location") {
        field_.kind = StrictField::location;
        location_.clear();
      } else if (holds_content_name(n)) {
        // Bytes before or after one of the three names: readers that skip
        // them, or compare only the name's length, see it.
        refuse();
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

void StrictHeader::begin_param_value() noexcept {
  // One entry per parameter name: written whole once, or in sections each once.
  std::size_t i = 0;
  for (; i < param_count_; ++i)
    if (equals_nocase({params_[i].name.data(), params_[i].length}, attr_.view())) break;
  if (i == param_count_) {
    if (param_count_ == kMaxParams) {
      refuse();
      return;
    }
    Param& p = params_[param_count_++];
    p = {};
    p.length = static_cast<std::uint8_t>(attr_.size());
    for (std::size_t k = 0; k < attr_.size(); ++k) p.name[k] = attr_[k];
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
    case Word::closing:
      word_ = c == '=' ? Word::word_end : Word::not_words;
      break;
    case Word::word_end:
      word_ = is_blank(c) ? Word::gap : Word::not_words;
      break;
    case Word::not_words:
      break;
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
  if (kind == StrictField::other) return;
  const bool params = kind != StrictField::transfer_encoding;
  switch (value_) {
    case Value::before_type:
      if (is_blank(c)) break;
      if (!is_token(c)) return refuse();
      value_ = kind == StrictField::content_type ? Value::type : Value::subtype;
      if (kind == StrictField::transfer_encoding) te_.push(c);
      if (kind == StrictField::content_type) {
        type_.clear();
        type_.push(c);
      }
      break;
    case Value::type:
      if (is_token(c)) type_.push(c);
      if (c == '/') {
        value_ = Value::slash;
        container_ = equals_nocase(type_.view(), "multipart") || equals_nocase(type_.view(), "message");
      } else if (!is_token(c)) {
        refuse();
      }
      break;
    case Value::slash:
      if (!is_token(c)) return refuse();
      value_ = Value::subtype;
      break;
    case Value::subtype:
      if (is_token(c)) {
        if (kind == StrictField::transfer_encoding) te_.push(c);
      } else if (is_blank(c)) {
        value_ = Value::after_value;
      } else if (c == ';' && params) {
        value_ = Value::before_attr;
      } else {
        refuse();
      }
      break;
    case Value::after_value:
      if (is_blank(c)) break;
      if (c == ';' && params) {
        value_ = Value::before_attr;
      } else {
        refuse();
      }
      break;
    case Value::before_attr:
      if (is_blank(c)) break;
      if (!is_attr(c)) return refuse();
      attr_.clear();
      attr_.push(c);
      section_ = -1;
      leading_zero_ = false;
      extended_ = false;
      value_ = Value::attr;
      break;
    case Value::attr:
      if (is_attr(c)) {
        if (!attr_.push(c)) refuse();
      } else if (c == '*') {
        value_ = Value::section_start;
      } else if (c == '=') {
        begin_param_value();
      } else {
        refuse();
      }
      break;
    case Value::section_start:
      if (is_digit(c)) {
        section_ = c - '0';
        leading_zero_ = c == '0';
        value_ = Value::section_digits;
      } else if (c == '=') {
        extended_ = true;
        begin_param_value();
      } else {
        refuse();
      }
      break;
    case Value::section_digits:
      if (is_digit(c)) {
        section_ = section_ * 10 + (c - '0');
        if (leading_zero_ || section_ > 31) refuse();
      } else if (c == '*') {
        value_ = Value::section_ext;
      } else if (c == '=') {
        begin_param_value();
      } else {
        refuse();
      }
      break;
    case Value::section_ext:
      if (c != '=') return refuse();
      extended_ = true;
      begin_param_value();
      break;
    case Value::before_value:
      if (c == '"' && !extended_) {
        value_ = Value::quoted;
      } else if (is_token(c)) {
        value_ = Value::token_value;
        value_byte(c);
      } else {
        refuse();
      }
      break;
    case Value::token_value:
      if (is_token(c)) {
        if (!extended_) break;
        if (percent_ > 0) {
          if (!is_hex(c)) return refuse();
          --percent_;
        } else if (c == '%') {
          percent_ = 2;
        } else if (c == '\'') {
          ++apostrophes_;
        }
      } else if (is_blank(c) || c == ';') {
        end_param_value();
        if (value_ != Value::refused) value_ = c == ';' ? Value::before_attr : Value::after_value;
      } else {
        refuse();
      }
      break;
    case Value::quoted: {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"') {
        end_param_value();
        if (value_ != Value::refused) value_ = Value::after_value;
      } else if (c == '\\' || u == 0x7F || (u < 0x20 && !is_blank(c))) {
        refuse();
      } else {
        word_byte(c);
      }
      break;
    }
    case Value::refused:
      break;
  }
}

// Whether a byte of a structured value leaves every state as it is, so the
// value's machine need not see it: a token byte inside a subtype or a plain
// parameter value, or a plain byte inside a quoted string that is known to
// hold no encoded words.
inline bool StrictHeader::quiet_value_byte(char c) noexcept {
  switch (value_) {
    case Value::subtype:
    case Value::token_value:
      return is_token(c) && !extended_ && field_.kind != StrictField::transfer_encoding;
    case Value::quoted: {
      const auto u = static_cast<unsigned char>(c);
      if (word_ != Word::not_words || marker_ || u < 0x20 || u == 0x7F || c == '"' || c == '\\' || c == '=' ||
          c == '?')
        return false;
      previous_ = c;
      return true;
    }
    default:
      return false;
  }
}

// The letters in a run, with `letters` of them ending what came before;
// returns how many the run ends with. Past its first three bytes a word
// lies wholly inside the run, and what it ends with depends on its last
// three bytes only.
std::uint8_t StrictHeader::find_letters(std::string_view run, std::uint8_t letters) noexcept {
  const std::size_t m = run.size();
  std::size_t p = 0;
  for (; p < m && p < 3; ++p) {
    letters = kLetters[letters][static_cast<unsigned char>(run[p])];
    if (letters == 4) {
      names_ = true;
      letters = 0;
    }
  }
  if (m <= 3) return letters;
  for (; p < m; ++p) {
    if ((run[p] | 0x20) == 'e' && (run[p - 1] | 0x20) == 'm' && (run[p - 2] | 0x20) == 'a' && (run[p - 3] | 0x20) == 'n') {
      names_ = true;
      break;
    }
  }
  letters = 0;
  for (std::size_t q = m - 3; q < m; ++q) letters = kLetters[letters][static_cast<unsigned char>(run[q])];
  return letters == 4 ? 0 : letters;
}

void StrictHeader::read_run(std::string_view run) noexcept {
  std::size_t k = 0;
  const std::size_t m = run.size();
  while (k < m) {
    if (phase_ == Phase::field_name) {
      std::size_t e = k;
      while (e < m && kNameByte[static_cast<unsigned char>(run[e])]) ++e;
      if (!field_name_.append(run.substr(k, e - k))) name_too_long_ = true;
      if (e < m) field_name_byte(run[e++]);  // the colon, or what refuses the field
      k = e;
    } else if (phase_ == Phase::value && field_.kind != StrictField::other) {
      // A media type's first token, or a parameter's name: collected whole.
      if (value_ == Value::type || value_ == Value::attr) {
        std::size_t e = k;
        if (value_ == Value::type) {
          while (e < m && is_token(run[e])) ++e;
          type_.append(run.substr(k, e - k));
        } else {
          while (e < m && is_attr(run[e])) ++e;
          if (!attr_.append(run.substr(k, e - k))) refuse();
        }
        k = e;
        if (k < m) value_byte(run[k++]);
        continue;
      }
      const char c = run[k++];
      if (!quiet_value_byte(c)) {
        value_byte(c);
        continue;
      }
      // The bytes after a quiet one are most often quiet too.
      if (value_ == Value::quoted) {
        while (k < m && kQuotedPlain[static_cast<unsigned char>(run[k])]) ++k;
        previous_ = run[k - 1];
      } else {
        while (k < m && is_token(run[k])) ++k;
      }
    } else {
      return;  // an unstructured value, or a line refused
    }
  }
}

bool StrictHeader::take(std::string_view piece, bool line_start) noexcept {
  if (piece.empty()) return false;
  bool ended = false;
  std::size_t i = 0;
  const std::size_t n = piece.size();
  if (line_start) {
    line_length_ = 0;
    line_has_text_ = false;
    if (is_blank(piece[0]) && field_open_) {
      // A folded line: its line break and leading blanks read as one blank
      // (the letters of "name" are looked for across it).
      continuation_ = true;
      while (i < n && is_blank(piece[i])) ++i;
      line_length_ = i;
      if (phase_ == Phase::value) value_byte(' ');
      if (phase_ == Phase::field_name) refuse();
    } else {
      continuation_ = false;
      letters_ = 0;
      mbox_line_ = message_header_ && first_line_;
      ended = open_field(!is_blank(piece[0]));
    }
    first_line_ = false;
  }
  bool line_end = false;
  std::uint8_t letters = letters_;
  while (i < n) {
    // The run up to the next byte that ends a line or is refused anywhere,
    // looked through for the letters first.
    // LF, CR or NUL, whichever comes first (each looked for at memchr's speed).
    std::size_t j = n;
    for (char stop : {'\n', '\r', '\0'}) {
      const void* at = std::memchr(piece.data() + i, stop, j - i);
      if (at != nullptr) j = static_cast<std::size_t>(static_cast<const char*>(at) - piece.data());
    }
    if (!names_) letters = find_letters(piece.substr(i, j - i), letters);
    read_run(piece.substr(i, j - i));
    line_length_ += j - i;
    i = j;
    if (j == n) break;
    const char c = piece[j];
    if (c == '\n') {
      line_end = true;
      break;
    }
    if (c == '\r') {
      if (j + 1 >= n || piece[j + 1] != '\n') refuse();  // a lone CR: readers part ways here
      line_end = true;
      break;
    }
    refuse();  // a NUL byte
    letters = 0;
    ++line_length_;
    i = j + 1;
  }
  letters_ = letters;
  if (line_length_ > kMaxLine) refuse();
  // Only a continuation line can be one of blanks only.
  if (continuation_ && !line_has_text_)
    for (std::size_t k = 0; k < i && !line_has_text_; ++k) line_has_text_ = !is_blank(piece[k]) && piece[k] != '\0';
  if (line_end) {
    if (phase_ == Phase::field_name) {
      refuse();  // no colon on the line
      phase_ = Phase::none;
    }
    if (continuation_ && !line_has_text_) refuse();  // a line of blanks only
  }
  return ended;
}

}  // namespace qm
