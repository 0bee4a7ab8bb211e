// The parser of MIME part header blocks. It runs on every line of every
// message, so a line that cannot belong to a block is turned away after a
// look at its first byte or two; the work below is done only for the
// Content- headers and the continuation lines inside a block. Values are
// read into a stack buffer: nothing here allocates.
#include "mime/header_parser.h"

#include <array>

#include "mime/encoded_words.h"
#include "util/codecs.h"
#include "util/strings.h"

namespace qm {

namespace {

// The longest value read from one place of a line; the rest is left unread.
constexpr std::size_t kValueWidth = 511;

constexpr std::string_view kContentType = "Content-Type:";
constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding:";
constexpr std::string_view kDisposition = "Content-Disposition:";
constexpr std::string_view kContentId = "Content-ID:";
constexpr std::string_view kDescription = "Content-Description:";

enum class HeaderKind { none, continuation, content_type, transfer_encoding, disposition, content_id, description };

// Which kind of block line `line` is, or none.
HeaderKind classify(std::string_view line, int in_block) noexcept {
  if (line.empty()) return HeaderKind::none;
  const char first = line[0];
  if (first == ' ' || first == '\t') return in_block ? HeaderKind::continuation : HeaderKind::none;
  if (first != 'C' && first != 'c') return HeaderKind::none;
  if (line.size() < kContentId.size() || !starts_with_nocase(line, "Content-")) return HeaderKind::none;
  // The byte after "Content-" tells which of the five names to compare.
  switch (ascii_lower(line[8])) {
    case 't':
      if (starts_with_nocase(line, kContentType)) return HeaderKind::content_type;
      if (starts_with_nocase(line, kTransferEncoding)) return HeaderKind::transfer_encoding;
      return HeaderKind::none;
    case 'd':
      if (starts_with_nocase(line, kDisposition)) return HeaderKind::disposition;
      if (starts_with_nocase(line, kDescription)) return HeaderKind::description;
      return HeaderKind::none;
    case 'i':
      return starts_with_nocase(line, kContentId) ? HeaderKind::content_id : HeaderKind::none;
    default:
      return HeaderKind::none;
  }
}

// Byte classes of the value shapes.
// Length of the header name (colon included) a line of this kind begins with.
constexpr std::size_t header_name_length(HeaderKind kind) noexcept {
  switch (kind) {
    case HeaderKind::content_type: return kContentType.size();
    case HeaderKind::transfer_encoding: return kTransferEncoding.size();
    case HeaderKind::disposition: return kDisposition.size();
    case HeaderKind::content_id: return kContentId.size();
    case HeaderKind::description: return kDescription.size();
    default: return 0;
  }
}

// Byte classes, as closures so the scanning loops below inline them.
constexpr auto is_section_char = [](char c) noexcept { return c == ' ' || c == '*' || (c >= '0' && c <= '9'); };
constexpr auto is_assign_char = [](char c) noexcept { return c == ' ' || c == '='; };
constexpr auto ends_quoted = [](char c) noexcept { return c == '\r' || c == '\n' || c == '"'; };
constexpr auto ends_unquoted = [](char c) noexcept { return c == '\r' || c == '\n' || c == '"' || c == ';'; };
constexpr auto ends_header_value = [](char c) noexcept { return c == ';' || c == '\r' || c == '\n' || c == '\t'; };
constexpr auto is_leading_blank = [](char c) noexcept { return is_blank(c); };

// Length of the run of bytes from `from` for which `in_run` holds, at most `limit`.
template <class Pred>
std::size_t run_length(std::string_view line, std::size_t from, Pred in_run, std::size_t limit = std::string_view::npos) noexcept {
  std::size_t i = from;
  while (i < line.size() && i - from < limit && in_run(line[i])) ++i;
  return i - from;
}

// The value of up to kValueWidth bytes from `from` up to a byte for which
// `stops` holds; empty when not even one byte can be read.
template <class Pred>
std::string_view read_value(std::string_view line, std::size_t from, Pred stops) noexcept {
  if (from > line.size()) return {};
  std::size_t n = run_length(line, from, [&](char c) { return !stops(c); }, kValueWidth);
  return line.substr(from, n);
}

// The value of a name parameter that follows the letters "name" at `from`.
// Tried in order, the first shape that gives at least one byte wins:
//   sections then assignment then a quote, up to CR, LF or a quote;
//   sections then assignment, up to CR, LF, a quote or a semicolon;
//   assignment then a quote, up to CR, LF or a quote;
//   assignment, up to CR, LF, a quote or a semicolon.
// "Sections" is a run of blanks, asterisks and digits (name*0*=),
// "assignment" a run of blanks and equals signs.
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

// Stores the value after a header name into `field` when there is one.
void store_header_value(std::string_view line, std::string_view header_name, Text512& field) noexcept {
  std::string_view v = read_value(line, header_name.size(), ends_header_value);
  if (v.empty()) return;
  field.assign(trim_trailing_blanks(trim_leading_blanks(v)));
}

// Decodes the encoded words of `value` and appends the result to the slot.
void append_encoded_words(std::string_view value, NameParam& slot) noexcept {
  std::array<char, kValueWidth> decoded;
  std::size_t len = 0;
  if (decode_encoded_words(value, slot, decoded.data(), len) != 0) return;
  slot.form = NameForm::encoded_words;
  slot.value.append({decoded.data(), len});
}

// Decodes one name parameter value as the slot's form asks and appends it.
void append_name_value(std::string_view value, NameParam& slot) noexcept {
  if (slot.form == NameForm::continuation) {
    std::array<char, kValueWidth> decoded;
    std::size_t len = decode_escapes(value, '%', false, decoded.data());
    slot.value.append({decoded.data(), len});
  } else if (value.find("=?") != std::string_view::npos || value.find("?=") != std::string_view::npos) {
    append_encoded_words(value, slot);
  } else {
    slot.value.append(trim_trailing_blanks(trim_leading_blanks(value)));
  }
}

// Collects every name parameter of the line into the current slot, starting
// at the first occurrence of the letters, which the caller has found to stand
// before the line's first equals sign. Returns whether any value was read.
bool collect_names(std::string_view line, std::size_t first, PartHeader& header, NameParam& slot) noexcept {
  static constexpr std::string_view kName = "name";
  // "*=" anywhere from an occurrence to the end of the line makes the value
  // extended: that holds exactly for the occurrences up to the last "*=".
  // Looked up once, so a line packed with "name*" stays linear.
  std::size_t last_extended_mark = std::string_view::npos;
  bool mark_known = false;  // looked up at the first "name*" only
  bool read_any = false;
  std::size_t at = first;
  while (at != std::string_view::npos) {
    header.has_name = 1;
    const std::size_t after = at + kName.size();
    if (after < line.size() && line[after] == '*') {
      slot.form = NameForm::continuation;
      if (!mark_known) {
        last_extended_mark = line.rfind("*=");
        mark_known = true;
      }
      if (last_extended_mark != std::string_view::npos && last_extended_mark >= at) slot.extended = 1;
    }
    std::string_view value = read_name_value(line, after);
    std::size_t next = after + 1;
    if (!value.empty()) {
      read_any = true;
      append_name_value(value, slot);
      next += value.size();
    }
    if (next >= line.size()) break;
    std::size_t found = find_nocase(line.substr(next), kName);
    at = found == std::string_view::npos ? found : next + found;
  }
  return read_any;
}

// A quoted encoded-word name folded over lines: the continuation line holds
// the next word (and perhaps the closing quote) after its leading blanks.
void append_folded_words(std::string_view line, NameParam& slot) noexcept {
  std::size_t blanks = run_length(line, 0, is_leading_blank);
  if (blanks == 0) return;
  std::string_view value = read_value(line, blanks, ends_quoted);
  if (!value.empty()) append_encoded_words(value, slot);
}

}  // namespace

int parse_header_line(std::string_view line, int in_block, PartHeader& header) noexcept {
  const HeaderKind kind = classify(line, in_block);
  if (kind == HeaderKind::none) return 0;

  // Names count only from an occurrence before the first equals sign.
  // The letters must stand before the first equals sign (they hold none
  // themselves), so only that part of the line is searched.
  // None of the five header names holds the letters, so the search starts
  // behind the name.
  const std::size_t first_equals = line.find('=');
  const std::size_t from = header_name_length(kind);
  std::size_t first_name = std::string_view::npos;
  if (first_equals != std::string_view::npos && first_equals > from) {
    const std::size_t found = find_nocase(line.substr(from, first_equals - from), "name");
    if (found != std::string_view::npos) first_name = from + found;
  }

  switch (kind) {
    case HeaderKind::content_type:
      store_header_value(line, kContentType, header.content_type);
      header.current = NameSlot::name;
      break;
    case HeaderKind::disposition:
      header.current = NameSlot::filename;
      break;
    case HeaderKind::transfer_encoding:
      store_header_value(line, kTransferEncoding, header.transfer_encoding);
      break;
    case HeaderKind::content_id:
      store_header_value(line, kContentId, header.content_id);
      break;
    default:
      break;
  }

  NameParam* slot = header.current_slot();
  if (slot == nullptr) return 1;

  bool got_value = first_name != std::string_view::npos && collect_names(line, first_name, header, *slot);
  if (!got_value && slot->form == NameForm::encoded_words) append_folded_words(line, *slot);
  return 1;
}

}  // namespace qm
