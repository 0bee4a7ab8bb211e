// The parser of MIME part header blocks. It runs on every line of every
// message, so a line that cannot belong to a block is turned away after a
// look at its first byte or two; the work below is done only for the
// Content- headers and the continuation lines inside a block. Values are
// read into a stack buffer: nothing here allocates.
#include "mime/header_parser.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "mime/encoded_words.h"
#include "util/codecs.h"
#include "util/strings.h"

namespace qm {

namespace {

// The longest value read from one place of a line; the rest is left unread.
constexpr std::size_t kValueWidth = 511;

// The header names, without their colon: blanks may stand between a name
// and its colon.
constexpr std::string_view kContentType = "Content-Type";
constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding";
constexpr std::string_view kDisposition = "Content-Disposition";
constexpr std::string_view kContentId = "Content-ID";
constexpr std::string_view kDescription = "Content-Description";

enum class HeaderKind { none, continuation, content_type, transfer_encoding, disposition, content_id, description };

// White space that folds a header line: besides blank and tab, mail readers
// take form feed and vertical tab for it.
constexpr bool is_fold_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
constexpr bool is_line_end(char c) noexcept { return c == '\r' || c == '\n'; }

// Where the value of a header line that begins with `name` starts (after the
// colon, which may follow blanks), or 0 when the line is not that header.
// The caller has matched "Content-", the first 8 bytes of every name.
inline std::size_t value_start(std::string_view line, std::string_view name) noexcept {
  if (!starts_with_nocase(line.substr(8), name.substr(8))) return 0;
  std::size_t i = name.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':' ? i + 1 : 0;
}

// Which kind of block line `line` is, or none; `from` receives where a
// header's value starts.
HeaderKind classify(std::string_view line, bool in_block, std::size_t& from) noexcept {
  from = 0;
  if (line.empty()) return HeaderKind::none;
  const char first = line[0];
  if (is_fold_blank(first)) return in_block ? HeaderKind::continuation : HeaderKind::none;
  if (first != 'C' && first != 'c') return HeaderKind::none;
  if (line.size() <= kContentId.size() || !starts_with_nocase(line, "Content-")) return HeaderKind::none;
  // The byte after "Content-" tells which of the five names to compare.
  switch (ascii_lower(line[8])) {
    case 't':
      if ((from = value_start(line, kContentType)) != 0) return HeaderKind::content_type;
      if ((from = value_start(line, kTransferEncoding)) != 0) return HeaderKind::transfer_encoding;
      return HeaderKind::none;
    case 'd':
      if ((from = value_start(line, kDisposition)) != 0) return HeaderKind::disposition;
      if ((from = value_start(line, kDescription)) != 0) return HeaderKind::description;
      return HeaderKind::none;
    case 'i': return (from = value_start(line, kContentId)) != 0 ? HeaderKind::content_id : HeaderKind::none;
    default: return HeaderKind::none;
  }
}

// The set of the bytes of `bytes`, as a table.
constexpr std::array<bool, 256> byte_set(std::string_view bytes) noexcept {
  std::array<bool, 256> t{};
  for (char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr std::array<bool, 256> kEndsQuoted = byte_set(std::string_view("\r\n\"\0", 4));
constexpr std::array<bool, 256> kEndsUnquoted = byte_set(std::string_view("\r\n\";\0", 5));
constexpr std::array<bool, 256> kEndsHeaderValue = byte_set(std::string_view(";\r\n\t\0", 5));
// Outside parameters only a ';' or a quote changes what the scan is in.
constexpr std::array<bool, 256> kEndsOther = byte_set(";\"");

// Byte classes, as closures so the scanning loops below inline them. A NUL
// byte ends every value.
constexpr auto is_section_char = [](char c) noexcept {
  return c == ' ' || c == '\t' || c == '*' || (c >= '0' && c <= '9');
};
constexpr auto is_mark = [](char c) noexcept { return c == '*' || (c >= '0' && c <= '9'); };
constexpr auto is_assign_char = [](char c) noexcept { return c == ' ' || c == '\t' || c == '='; };
constexpr auto ends_quoted = [](char c) noexcept { return kEndsQuoted[static_cast<unsigned char>(c)]; };
constexpr auto ends_unquoted = [](char c) noexcept { return kEndsUnquoted[static_cast<unsigned char>(c)]; };
constexpr auto ends_header_value = [](char c) noexcept { return kEndsHeaderValue[static_cast<unsigned char>(c)]; };
constexpr auto is_leading_blank = [](char c) noexcept { return is_fold_blank(c); };
// What may stand between a name parameter's letters and its value.
constexpr auto is_before_value = [](char c) noexcept { return is_section_char(c) || c == '=' || c == '"'; };
// What ends a parameter name.
constexpr std::array<bool, 256> kEndsToken = [] {
  std::array<bool, 256> t{};
  for (char c : {'=', ';', '"', '(', ')', '\0', '\r', '\n', ' ', '\t', '\f', '\v'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
constexpr bool ends_token(char c) noexcept { return kEndsToken[static_cast<unsigned char>(c)]; }

// Length of the run of bytes from `from` for which `in_run` holds, at most `limit`.
template <class Pred>
std::size_t run_length(std::string_view line, std::size_t from, Pred in_run,
                       std::size_t limit = std::string_view::npos) noexcept {
  if (from >= line.size()) return 0;
  const std::size_t stop = line.size() - from > limit ? from + limit : line.size();
  std::size_t i = from;
  while (i < stop && in_run(line[i])) ++i;
  return i - from;
}

// The value of up to kValueWidth bytes from `from` up to a byte for which
// `stops` holds; empty when not even one byte can be read.
template <class Pred>
std::string_view read_value(std::string_view line, std::size_t from, Pred stops) noexcept {
  if (from > line.size()) return {};
  std::size_t n = run_length(
      line, from, [&](char c) { return !stops(c); }, kValueWidth);
  return line.substr(from, n);
}

// The value of a name parameter that follows the letters "name" at `from`.
// Tried in order, the first shape that gives at least one byte wins:
//   sections then assignment then a quote, up to CR, LF or a quote;
//   sections then assignment, up to CR, LF, a quote or a semicolon;
//   assignment then a quote, up to CR, LF or a quote;
//   assignment, up to CR, LF, a quote or a semicolon.
// "Sections" is a run of blanks, tabs, asterisks and digits (name*0*=),
// "assignment" a run of blanks, tabs and equals signs.
std::string_view read_name_value(std::string_view line, std::size_t from) noexcept {
  const std::size_t sections = run_length(line, from, is_section_char);
  if (sections > 0) {
    std::size_t at = from + sections;
    std::size_t assign = run_length(line, at, is_assign_char);
    if (assign > 0) {
      at += assign;
      if (at < line.size() && line[at] == '"') {
        if (auto v = read_value(line, at + 1, ends_quoted); !v.empty()) return v;
      }
      if (auto v = read_value(line, at, ends_unquoted); !v.empty()) return v;
    }
  }
  std::size_t assign = run_length(line, from, is_assign_char);
  if (assign > 0) {
    std::size_t at = from + assign;
    if (at < line.size() && line[at] == '"') {
      if (auto v = read_value(line, at + 1, ends_quoted); !v.empty()) return v;
    }
    if (auto v = read_value(line, at, ends_unquoted); !v.empty()) return v;
  }
  return {};
}

// Stores the value that starts at `from` into `field` when there is one;
// false when the line holds nothing but blanks there.
bool store_header_value(std::string_view line, std::size_t from, Text512& field) noexcept {
  std::string_view v = read_value(line, from, ends_header_value);
  if (v.empty()) return false;
  field.assign(trim_trailing_blanks(trim_leading_blanks(v)));
  return !field.empty();
}

// Decodes the encoded words of `value` and appends the result to the slot.
void append_encoded_words(std::string_view value, NameParam& slot) noexcept {
  std::array<char, kValueWidth> decoded;
  std::size_t len = 0;
  if (!decode_encoded_words(value, slot, decoded.data(), len)) return;
  slot.form = NameForm::encoded_words;
  slot.value.append({decoded.data(), len});
}

// Decodes one name parameter value as the slot's form asks and appends it.
void append_name_value(std::string_view value, NameParam& slot) noexcept {
  if (slot.form == NameForm::continuation) {
    std::array<char, kValueWidth> decoded;
    std::size_t len = decode_escapes(value, '%', false, decoded.data());
    slot.value.append({decoded.data(), len});
  } else if (value.find('?') != std::string_view::npos &&
             (value.find("=?") != std::string_view::npos || value.find("?=") != std::string_view::npos)) {
    append_encoded_words(value, slot);
  } else {
    slot.value.append(trim_trailing_blanks(trim_leading_blanks(value)));
  }
}

// Bytes that cannot stand in a parameter name (controls, 8-bit bytes and
// the special characters of MIME) but that a reader may skip or take for a
// separator: the parts of a parameter name between them are read as names
// of their own.
constexpr std::array<bool, 256> kNotInName = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c <= ' ' || c >= 0x7f;
  for (char c : std::string_view("()<>@,;:\\\"/[]?=")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
constexpr bool not_in_name(char c) noexcept { return kNotInName[static_cast<unsigned char>(c)]; }

// Whether `word` names a file: "name" or "filename" (any letter case), alone
// or followed by an asterisk and whatever comes after it (section marks:
// "name*", "name*0", "name*0*"; a reader takes any text after the asterisk
// for them). Returns where its letters "name" stand in it, or npos. A word
// that only holds the letters (username, names) names none.
std::size_t letters_in_word(std::string_view word) noexcept {
  const std::size_t at = starts_with_nocase(word, "filename") ? 4 : starts_with_nocase(word, "name") ? 0 : word.size();
  if (at == word.size() || (word.size() > at + 4 && word[at + 4] != '*')) return std::string_view::npos;
  return at;
}

// Where the letters "name" stand in the parameter name [from, to), or npos
// when it names no file: one of its words (the parts between bytes that
// cannot stand in a name) must name one.
std::size_t name_letters(std::string_view line, std::size_t from, std::size_t to) noexcept {
  while (from < to) {
    std::size_t end = from;
    while (end < to && !not_in_name(line[end])) ++end;
    if (const std::size_t at = letters_in_word(line.substr(from, end - from)); at != std::string_view::npos)
      return from + at;
    from = end + 1;
  }
  return std::string_view::npos;
}

// Whether the parameter name [from, to), cut by the end of a piece, may go on
// in the next piece to name a file: its last word is the beginning of
// "filename" or "name", or it names one already (its section marks may go on).
bool may_begin_name(std::string_view line, std::size_t from, std::size_t to) noexcept {
  std::size_t word = to;
  while (word > from && !not_in_name(line[word - 1])) --word;
  const std::string_view last = line.substr(word, to - word);
  for (const std::string_view name : {std::string_view("filename"), std::string_view("name")})
    if (!last.empty() && last.size() <= name.size() && equals_nocase(last, name.substr(0, last.size()))) return true;
  return name_letters(line, from, to) != std::string_view::npos;
}

enum class ScanState { other, params, quoted };

// The bytes the first segment of a header value is scanned for: those that
// end it, and the last letter of "name".
constexpr std::uint8_t kSegmentEnd = 1, kLetterE = 2;
constexpr std::array<std::uint8_t, 256> kFirstSegment = [] {
  std::array<std::uint8_t, 256> t{};
  t[';'] = t['"'] = t['='] = kSegmentEnd;
  t['e'] = t['E'] = kLetterE;
  return t;
}();

// The name scan of one line or piece: walks the parameters of a header value
// and collects the value of every parameter whose name holds the letters
// "name" into the current slot. A parameter begins after the header's colon,
// after a semicolon outside quotes, or at the start of a continuation line;
// the letters inside another parameter's value do not begin one. A piece
// without a line end is cut (its line goes on in the next piece): where the
// scan stood at the cut is kept in the record for the next piece, and a
// name that the cut may split makes the record unsure.
class NameScanner {
 public:
  NameScanner(std::string_view line, PartHeader& header, NameParam& slot) noexcept
      : line_(line), header_(header), slot_(slot), cut_(line.empty() || !is_line_end(line.back())) {}

  // The value of a header line, from `from`. Its first segment is the media
  // type or disposition type, or a parameter right after the colon. A
  // parameter there counts when its name names a file; the letters "name" in
  // a type count when an equals sign follows somewhere in the line.
  void scan_header(std::size_t from) noexcept {
    header_.scan.awaiting_value = 0;
    // The segment ends at the first ';', '"' or '='; the last "name" in it
    // is found on the way, at the 'e' that completes it.
    const std::size_t n = line_.size();
    std::size_t end = from, letters = std::string_view::npos;
    for (; end < n; ++end) {
      const std::uint8_t k = kFirstSegment[static_cast<unsigned char>(line_[end])];
      if (k == 0) continue;
      if (k == kSegmentEnd) break;
      if (end >= from + 3 && (line_[end - 3] | 0x20) == 'n' && (line_[end - 2] | 0x20) == 'a' &&
          (line_[end - 1] | 0x20) == 'm')
        letters = end - 3;
    }
    // The last word of the segment: the name of a parameter that stands there.
    std::size_t word_end = end;
    while (word_end > from && is_fold_blank(line_[word_end - 1])) --word_end;
    std::size_t word = word_end;
    while (word > from && !ends_token(line_[word - 1])) --word;
    if (end < n && line_[end] == '=') {
      const std::size_t at = name_letters(line_, word, word_end);
      if (at != std::string_view::npos) end = take_name(at, at + 4);
    } else if (letters != std::string_view::npos && line_.find('=', letters) != std::string_view::npos) {
      end = take_name(letters, letters + 4);
    } else if (end == n && cut_) {
      // The segment goes on in the next piece: a parameter may begin there,
      // or one cut here may be completed to a name.
      if (word == word_end) {
        scan(end, ScanState::params);
        return;
      }
      if (may_begin_name(line_, word, word_end)) unsure();
    }
    scan(end, ScanState::other);
  }

  // A continuation line, or the next piece of a cut line (`state` and
  // `escaped` as carried).
  void scan_continued(ScanState state, bool escaped = false) noexcept {
    std::size_t i = 0;
    if (const std::int32_t awaiting = header_.scan.awaiting_value) {
      // A name parameter ended the last line before its equals sign.
      header_.scan.awaiting_value = 0;
      i = run_length(line_, 0, is_leading_blank);
      if (i < line_.size() && (line_[i] == '=' || line_[i] == '*' || (line_[i] >= '0' && line_[i] <= '9'))) {
        // The section marks it carried count as if the fold were not there.
        if (awaiting >= 2) slot_.form = NameForm::continuation;
        if (awaiting == 3 && line_[i] == '=') slot_.extended = 1;
        scan(take_name(i, i), ScanState::other);
        return;
      }
    }
    scan(i, state, escaped);
  }

  bool read_any() const noexcept { return read_any_; }

 private:
  void unsure() noexcept {
    header_.has_name = 1;
    header_.name_unsure = 1;
  }

  // One name parameter whose letters stand at `at` and whose sections or
  // equals sign follow from `after`. Returns where the scan goes on.
  std::size_t take_name(std::size_t at, std::size_t after) noexcept {
    header_.has_name = 1;
    const std::size_t n = line_.size();
    if (after < n && line_[after] == '*') {
      slot_.form = NameForm::continuation;
      // "*=" anywhere from the occurrence to the end of the line makes the
      // value extended. Looked up once, so a line packed with "name*" stays linear.
      if (!mark_known_) {
        extended_mark_ = line_.rfind("*=");
        mark_known_ = true;
      }
      if (extended_mark_ != std::string_view::npos && extended_mark_ >= at) slot_.extended = 1;
    }
    std::string_view value = read_name_value(line_, after);
    if (value.empty()) {
      // Nothing but the way to a value up to the cut: the value is in the next piece.
      if (cut_ && after + run_length(line_, after, is_before_value) == n) unsure();
      return after;
    }
    read_any_ = true;
    append_name_value(value, slot_);
    const std::size_t start = static_cast<std::size_t>(value.data() - line_.data());
    std::size_t end = start + value.size();
    if (end == n && cut_) unsure();  // the value goes on in the next piece
    if (start > 0 && line_[start - 1] == '"' && end < n && !is_line_end(line_[end])) {
      // A quoted value: past its closing quote, or, when a NUL byte or the
      // width ended it, on inside the quotes.
      if (line_[end] == '"') return end + 1;
      quoted_ = true;
    }
    return end;
  }

  // Where the comment that opens at `i` ends: past its closing parenthesis
  // (comments nest, a backslash quotes the next byte), or the line's end.
  std::size_t comment_end(std::size_t i) const noexcept {
    int depth = 0;
    for (const std::size_t n = line_.size(); i < n; ++i) {
      const char c = line_[i];
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return i + 1;
      }
    }
    return line_.size();
  }

  // A parameter name that begins at `i`, and its value when it names a
  // file. Returns where the scan goes on, in `state`.
  std::size_t param_name(std::size_t i, ScanState& state) noexcept {
    const std::size_t n = line_.size();
    std::size_t end = i;
    while (end < n && !ends_token(line_[end])) ++end;
    state = ScanState::other;
    if (end == i) return i + 1;
    const std::size_t equals = end + run_length(line_, end, is_leading_blank);
    const std::size_t letters = name_letters(line_, i, end);
    if (letters == std::string_view::npos) {
      if (end == n && cut_ && may_begin_name(line_, i, end)) unsure();  // the next piece may complete the name
      return end;
    }
    if (equals < n && line_[equals] == '=') {
      const std::size_t next = take_name(letters, letters + 4);
      if (quoted_) state = ScanState::quoted;
      quoted_ = false;
      return next;
    }
    if (equals == n && cut_) {
      unsure();  // its equals sign and value would be in the next piece
    } else if (equals == n || is_line_end(line_[equals])) {
      // They may follow on the next line; the section marks read so far go with them.
      const std::size_t marks = letters + 4, marks_end = marks + run_length(line_, marks, is_mark);
      header_.scan.awaiting_value = marks_end == marks ? 1 : line_[marks_end - 1] == '*' ? 3 : 2;
    }
    return end;
  }

  // `escaped`: the scan goes on inside quotes right after a backslash.
  void scan(std::size_t i, ScanState state, bool escaped = false) noexcept {
    const std::size_t n = line_.size();
    if (quoted_) state = ScanState::quoted;
    quoted_ = false;
    if (escaped && state == ScanState::quoted) ++i;
    escaped = false;
    while (i < n) {
      const char c = line_[i];
      if (state == ScanState::quoted) {
        // A backslash quotes the next byte: a quote after it ends nothing.
        while (i < n && line_[i] != '"') i += line_[i] == '\\' ? 2u : 1u;
        if (i >= n) {
          escaped = i > n;
          break;
        }
        ++i;
        state = ScanState::other;
        continue;
      }
      if (state == ScanState::other && !kEndsOther[static_cast<unsigned char>(c)]) {
        ++i;
        while (i < n && !kEndsOther[static_cast<unsigned char>(line_[i])]) ++i;
        continue;
      }
      if (c == ';') {
        state = ScanState::params;
        ++i;
        continue;
      }
      if (c == '"') {
        state = ScanState::quoted;
        ++i;
        continue;
      }
      if (c == '(' && state == ScanState::params) {
        // A comment where a parameter may begin: readers skip it, and the
        // parameter after it begins there still.
        i = comment_end(i);
        continue;
      }
      if (state == ScanState::other || is_fold_blank(c) || is_line_end(c) || c == '\0') {
        ++i;
        continue;
      }
      i = param_name(i, state);
    }
    header_.scan.quoted = cut_ && state == ScanState::quoted ? (escaped ? 2 : 1) : 0;
    header_.scan.in_params = cut_ && state == ScanState::params;
  }

  std::string_view line_;
  PartHeader& header_;
  NameParam& slot_;
  const bool cut_;
  bool read_any_ = false;
  bool quoted_ = false;  // the last value read stopped inside its quotes
  bool mark_known_ = false;
  std::size_t extended_mark_ = std::string_view::npos;
};

// A quoted encoded-word name folded over lines: the continuation line holds
// the next word (and perhaps the closing quote) after its leading blanks.
void append_folded_words(std::string_view line, NameParam& slot) noexcept {
  std::size_t blanks = run_length(line, 0, is_leading_blank);
  if (blanks == 0) return;
  std::string_view value = read_value(line, blanks, ends_quoted);
  if (!value.empty()) append_encoded_words(value, slot);
}

// Whether the sizeof(Word) bytes at `p` are the letters `lower` in any
// case: OR-ing 0x20 folds only the case of a letter.
template <class Word>
bool is_letters(const char* p, const char* lower) noexcept {
  Word word, letters;
  std::memcpy(&word, p, sizeof word);
  std::memcpy(&letters, lower, sizeof letters);
  return (word | static_cast<Word>(0x2020202020202020ULL)) == letters;
}

// Whether a parameter's name is "name" or "filename" (any letter case).
bool names_file(const char* attr, std::size_t size) noexcept {
  return size == 4 ? is_letters<std::uint32_t>(attr, "name") : size == 8 && is_letters<std::uint64_t>(attr, "filename");
}

// A line of the common kind, from its shape: what the full reading below
// would record, without reading the line again. False, with nothing
// changed, for the shapes whose reading has turns of its own (the letters
// "name" in the media type, a name added to one in sections). A line of
// that shape holds no NUL, so its values are written without a look for one.
bool take_shape(std::string_view line, const LineShape& s, PartHeader& header, ContentLine& seen) noexcept {
  if (s.name_in_value) return false;
  NameParam* slot = s.field == ShapeField::content_type  ? &header.name
                    : s.field == ShapeField::disposition ? &header.filename
                                                         : header.current_slot();
  if (s.param_count != 0 && (slot == nullptr || slot->form == NameForm::continuation)) return false;
  header.awaiting = PartHeader::Awaiting::none;
  switch (s.field) {
    case ShapeField::content_type:
      header.content_type.assign_nul_free(s.value(line));
      if (is_container_type(header.content_type.view())) header.any_container_type = 1;
      header.current = NameSlot::name;
      seen = ContentLine::type;
      break;
    case ShapeField::disposition:
      header.current = NameSlot::filename;
      seen = ContentLine::disposition;
      break;
    case ShapeField::transfer_encoding:
      header.transfer_encoding.assign_nul_free(s.value(line));
      if (is_encoding_that_hides(header.transfer_encoding.view())) header.any_encoded = 1;
      seen = ContentLine::transfer_encoding;
      break;
  }
  if (slot == nullptr) return true;
  header.scan.clear();
  for (std::size_t i = 0; i < s.param_count; ++i) {
    const ShapeParam& q = s.params[i];
    if (!names_file(line.data() + q.attr, q.attr_length)) continue;
    header.has_name = 1;
    const std::string_view value(line.data() + q.value, q.value_length);
    slot->value.append_nul_free(q.quoted ? trim_trailing_blanks(trim_leading_blanks(value)) : value);
  }
  return true;
}

}  // namespace

bool parse_header_line(std::string_view line, bool in_block, PartHeader& header, ContentLine& seen,
                       const LineShape* shape) noexcept {
  if (shape != nullptr && take_shape(line, *shape, header, seen)) return true;
  return parse_header_line(line, in_block, header, seen);
}

bool parse_header_line(std::string_view line, bool in_block, PartHeader& header) noexcept {
  ContentLine seen;
  return parse_header_line(line, in_block, header, seen);
}

bool parse_header_line(std::string_view line, bool in_block, PartHeader& header, ContentLine& seen) noexcept {
  std::size_t from = 0;
  const HeaderKind kind = classify(line, in_block, from);
  // The colon right after the name: `from` is just past it.
  seen = kind == HeaderKind::content_type && from == kContentType.size() + 1             ? ContentLine::type
         : kind == HeaderKind::transfer_encoding && from == kTransferEncoding.size() + 1 ? ContentLine::transfer_encoding
         : kind == HeaderKind::disposition && from == kDisposition.size() + 1            ? ContentLine::disposition
                                                                                         : ContentLine::other;
  if (kind == HeaderKind::none) return false;

  const PartHeader::Awaiting awaiting = header.awaiting;
  header.awaiting = PartHeader::Awaiting::none;
  switch (kind) {
    case HeaderKind::content_type:
      if (!store_header_value(line, from, header.content_type)) header.awaiting = PartHeader::Awaiting::content_type;
      if (is_container_type(header.content_type.view())) header.any_container_type = 1;
      header.current = NameSlot::name;
      break;
    case HeaderKind::disposition: header.current = NameSlot::filename; break;
    case HeaderKind::transfer_encoding:
      if (!store_header_value(line, from, header.transfer_encoding))
        header.awaiting = PartHeader::Awaiting::transfer_encoding;
      if (is_encoding_that_hides(header.transfer_encoding.view())) header.any_encoded = 1;
      break;
    case HeaderKind::continuation:
      // The value of a field whose own line held none, after the blanks of
      // the fold.
      if (awaiting == PartHeader::Awaiting::content_type) {
        if (!store_header_value(line, run_length(line, 0, is_leading_blank), header.content_type))
          header.awaiting = awaiting;
        if (is_container_type(header.content_type.view())) header.any_container_type = 1;
      } else if (awaiting == PartHeader::Awaiting::transfer_encoding) {
        if (!store_header_value(line, run_length(line, 0, is_leading_blank), header.transfer_encoding))
          header.awaiting = awaiting;
        if (is_encoding_that_hides(header.transfer_encoding.view())) header.any_encoded = 1;
      }
      break;
    case HeaderKind::content_id: store_header_value(line, from, header.content_id); break;
    default: break;
  }

  NameParam* slot = header.current_slot();
  if (slot == nullptr) return true;

  NameScanner scanner(line, header, *slot);
  if (kind == HeaderKind::continuation) {
    scanner.scan_continued(ScanState::params);
    if (!scanner.read_any() && slot->form == NameForm::encoded_words) append_folded_words(line, *slot);
  } else {
    scanner.scan_header(from);
  }
  return true;
}

bool parse_header_tail(std::string_view piece, PartHeader& header) noexcept {
  NameParam* slot = header.current_slot();
  if (slot == nullptr) return true;
  const ScanState state = header.scan.quoted      ? ScanState::quoted
                          : header.scan.in_params ? ScanState::params
                                                  : ScanState::other;
  NameScanner(piece, header, *slot).scan_continued(state, header.scan.quoted == 2);
  return true;
}

}  // namespace qm
