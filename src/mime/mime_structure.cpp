// The one reader of a message's structure; the rules it keeps are written at
// the top of its header.
#include "mime/mime_structure.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "util/strings.h"

namespace qm {

namespace {

// A header line as lenient readers take one: a continuation (it begins with
// a blank), an mbox "From " line, or a name of printable bytes other than
// the colon followed by a colon.
bool header_shaped(std::string_view line) {
  if (line.empty()) return false;
  if (line[0] == ' ' || line[0] == '\t' || line.substr(0, 5) == "From ") return true;
  for (char c : line) {
    if (c == ':') return true;
    if (c < 0x21 || c > 0x7E) return false;
  }
  return false;
}

// Whether `text` begins with "Content-T" in any letter case. The bytes
// "Content-" are compared at once, their letters folded by setting the bit
// 0x20, which alone tells the two cases of a letter apart.
bool begins_content_t(std::string_view text) {
  if (text.size() < 9 || (text[8] | 0x20) != 't') return false;
  std::uint64_t word = 0, want = 0, fold = 0;
  std::memcpy(&word, text.data(), 8);
  std::memcpy(&want, "content-", 8);
  std::memcpy(&fold, "\x20\x20\x20\x20\x20\x20\x20\x00", 8);
  return (word | fold) == want;
}

// Whether `text` begins with `lower`, which is in lower case, the letter
// case of `text` ignored.
bool begins_with_lower(std::string_view text, std::string_view lower) {
  if (text.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (ascii_lower(text[i]) != lower[i]) return false;
  return true;
}

std::string_view without_line_end(std::string_view piece) {
  while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
  return piece;
}

constexpr std::string_view kContentType = "Content-Type:";
constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding:";
constexpr std::string_view kDisposition = "Content-Disposition:";

// What a line that begins no continuation is to the header being read.
ContentLine content_line(std::string_view piece) {
  if (piece.size() > 9 && (piece[8] | 0x20) == 'd' && begins_with_lower(piece, "content-disposition:"))
    return ContentLine::disposition;
  // The other names looked for begin with "Content-T".
  if (!begins_content_t(piece)) return ContentLine::other;
  if (begins_with_lower(piece.substr(9), "ype:")) return ContentLine::type;
  if (begins_with_lower(piece.substr(9), "ransfer-encoding:")) return ContentLine::transfer_encoding;
  return ContentLine::other;
}

// The first `n` bytes of `text` (at most 8; fewer when it is shorter, the
// rest zero) in one word, their letters folded to lower case: setting the
// bit 0x20 folds a letter, and no other byte folds to a lower-case letter.
std::uint64_t folded_head(std::string_view text, std::size_t n) {
  static constexpr char kFold[8] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  std::uint64_t head = 0, fold = 0;
  std::memcpy(&head, text.data(), text.size() < n ? text.size() : n);
  std::memcpy(&fold, kFold, n);
  return head | fold;
}

// Whether the token that begins `text` ends at `at`.
bool token_ends(std::string_view text, std::size_t at) {
  if (text.size() == at) return true;
  const char c = text[at];
  return c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(';
}

// Where no boundary can be read, a blank line or a line that begins with
// "--" ends a part: its header, and the body that follows it.
bool blank_or_dashes(std::string_view piece) {
  return is_blank_line(piece) || (piece.size() >= 2 && piece[0] == '-' && piece[1] == '-');
}

// The disposition type a Content-Disposition value begins with, each word
// compared in one or two steps.
Disposition disposition_of(std::string_view value) {
  value = trim_leading_blanks(value);
  if (value.size() >= 10 && folded_head(value, 8) == folded_head("attachme", 8) && (value[8] | 0x20) == 'n' &&
      (value[9] | 0x20) == 't' && token_ends(value, 10))
    return Disposition::attachment;
  if (value.size() >= 6 && folded_head(value, 6) == folded_head("inline", 6) && token_ends(value, 6))
    return Disposition::inline_;
  return Disposition::other;
}

// The bytes that end the token of a Content-Transfer-Encoding value.
constexpr std::array<bool, 256> kEndsEncoding = [] {
  std::array<bool, 256> t{};
  for (char c : {' ', '\t', ';', '(', '\r', '\n'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// The white space a begin line may hold inside it.
constexpr bool is_line_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The line of length zero that ends the data of a uuencoded block.
bool is_uu_zero_line(std::string_view line) {
  line = without_line_end(line);
  return line.size() == 1 && (line[0] == '`' || line[0] == ' ');
}

// The piece up to its first NUL, as the begin-line rule reads it.
std::string_view line_text(std::string_view piece) { return piece.substr(0, piece.find('\0')); }

}  // namespace

BodyEncoding body_encoding(std::string_view value) noexcept {
  value = trim_leading_blanks(value);
  // The usual spelling is told before the token is looked for.
  if (value.size() >= 6 && value.substr(0, 6) == "base64" && token_ends(value, 6)) return BodyEncoding::base64;
  std::size_t n = 0;
  while (n < value.size() && !kEndsEncoding[static_cast<unsigned char>(value[n])]) ++n;
  const std::string_view token = value.substr(0, n);
  // The usual spelling is compared as it is before the letters are folded.
  if (token == "base64" || equals_nocase(token, "base64")) return BodyEncoding::base64;
  if (token == "quoted-printable" || equals_nocase(token, "quoted-printable")) return BodyEncoding::quoted_printable;
  return BodyEncoding::raw;
}

bool UuBeginMatch::take(char c) noexcept {
  if (c == '\r' || c == '\n') {
    restart();
    return false;
  }
  if (c == '\0') {
    state_ = State::skip;  // the line's text ends here
    return false;
  }
  switch (state_) {
    case State::word:
      if (ascii_lower(c) != "begin"[letters_]) {
        state_ = State::skip;
      } else if (++letters_ == 5) {
        state_ = State::first_blank;
      }
      return false;
    case State::first_blank: state_ = is_blank(c) ? State::blanks : State::skip; return false;
    case State::blanks:
      if (is_line_space(c)) return false;
      if (c == '+' || c == '-') {
        state_ = State::mode_first;
        return false;
      }
      [[fallthrough]];
    case State::mode_first: state_ = c >= '0' && c <= '9' ? State::mode : State::skip; return false;
    case State::mode:
      if (c >= '0' && c <= '9') return false;
      if (is_line_space(c)) {
        state_ = State::after_mode;
        return false;
      }
      return true;  // the name follows the mode at once
    case State::after_mode: return !is_line_space(c);
    case State::skip: break;
  }
  return false;
}

bool scan_uu_begin_line(std::string_view line, std::string_view& name) noexcept {
  UuBeginMatch match;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\r' || line[i] == '\n') return false;
    if (match.take(line[i])) {
      std::size_t end = i;
      while (end < line.size() && end - i < Text512::kCapacity && line[end] != '\r' && line[end] != '\n') ++end;
      name = line.substr(i, end - i);
      return true;
    }
    if (match.skipping()) return false;
  }
  return false;
}

bool scan_loose_begin(std::string_view line, std::string_view& whole, std::string_view& after_mode) noexcept {
  line = without_line_end(line);
  if (line.size() < 7 || !starts_with_nocase(line, "begin") || !is_blank(line[5])) return false;
  std::size_t i = 5;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size()) return false;
  const char first = line[i];
  if ((first >= '0' && first <= '9') || first == '+' || first == '-') return false;  // a mode number: not loose
  whole = line.substr(i);
  after_mode = line.substr(0, 0);  // empty, never a null pointer
  std::size_t word = i;
  while (word < line.size() && is_letter(line[word])) ++word;
  if (word > i && word < line.size() && is_blank(line[word])) {
    while (word < line.size() && is_blank(line[word])) ++word;
    after_mode = line.substr(word);
  }
  return true;
}

bool is_uu_data_line(std::string_view line) noexcept {
  line = without_line_end(line);
  if (line.size() < 2) return false;
  const std::size_t count = static_cast<std::size_t>((line[0] - 0x20) & 0x3F);
  if (count == 0 || count > 45) return false;
  const std::size_t chars = (count + 2) / 3 * 4;
  if (line.size() - 1 != chars && line.size() - 1 != chars + 1) return false;
  for (char c : line)
    if (c < 0x20 || c > 0x60) return false;
  return true;
}

bool is_uu_end_line(std::string_view piece) noexcept {
  if (piece.substr(0, 3) != "end") return false;
  const std::string_view rest = piece.substr(3);
  return rest.empty() || rest == "\n" || rest == "\r\n" || rest == "\r";
}

void MimeStructure::reset() noexcept {
  stack_.clear();
  match_ = {};
  container_type_ = hiding_encoding_ = part_named_ = false;
  begin_header(State::message_header, 0);
}

void MimeStructure::begin_header(State state, int limit) noexcept {
  state_ = state;
  limit_ = limit;
  encoding_ = BodyEncoding::raw;
  last_encoding_ = BodyEncoding::raw;
  encoding_seen_ = false;
  first_disposition_ = last_disposition_ = Disposition::none;
  collecting_ = false;
  type_seen_ = false;
  type_complete_ = true;
  second_multipart_ = false;
  later_message_ = false;
  later_text_ = false;
  pending_ = Pending::none;
  pending_first_ = false;
  type_.clear();
}

void MimeStructure::take_encoding(std::string_view value, bool first) noexcept {
  value = trim_leading_blanks(without_line_end(value));
  pending_ = value.empty() ? Pending::encoding : Pending::none;
  pending_first_ = first;
  last_encoding_ = body_encoding(value);
  if (first) encoding_ = last_encoding_;
}

void MimeStructure::take_later_type(std::string_view value) noexcept {
  value = trim_leading_blanks(without_line_end(value));
  pending_ = value.empty() ? Pending::later_type : Pending::none;
  second_multipart_ = second_multipart_ || starts_with_nocase(value, "multipart/");
  later_message_ = later_message_ || starts_with_nocase(value, "message/rfc822");
  later_text_ = later_text_ || starts_with_nocase(value, "text/");
}

void MimeStructure::header_line(std::string_view piece, bool line_start, ContentLine seen) noexcept {
  if (!line_start || piece[0] == ' ' || piece[0] == '\t') {
    if (collecting_ && !type_.append(without_line_end(piece))) type_complete_ = false;
    if (!line_start) return;
    if (pending_ == Pending::encoding) take_encoding(piece, pending_first_);
    if (pending_ == Pending::later_type) take_later_type(piece);
    return;
  }
  collecting_ = false;
  pending_ = Pending::none;
  if (seen == ContentLine::unknown) seen = content_line(piece);
  switch (seen) {
    case ContentLine::type: {
      const std::string_view value = without_line_end(piece.substr(kContentType.size()));
      if (type_seen_) {
        // The first field is read once the header ends; the later ones here.
        take_later_type(value);
        return;
      }
      type_seen_ = true;
      collecting_ = true;
      type_complete_ = type_.append(value);
      break;
    }
    case ContentLine::transfer_encoding:
      take_encoding(piece.substr(kTransferEncoding.size()), !encoding_seen_);
      encoding_seen_ = true;
      break;
    case ContentLine::disposition:
      last_disposition_ = disposition_of(piece.substr(kDisposition.size()));
      if (first_disposition_ == Disposition::none) first_disposition_ = last_disposition_;
      break;
    case ContentLine::unknown:
    case ContentLine::other: break;
  }
}

bool MimeStructure::end_header() noexcept {
  collecting_ = false;
  if (state_ == State::block_header) {
    state_ = State::block_body;
    return false;
  }
  state_ = State::part_body;
  // Only a multipart type has a boundary, and its first letter tells most
  // other types apart before the value is read for one.
  const std::string_view type = trim_leading_blanks(type_.view());
  BoundaryRead read =
      !type.empty() && (type[0] | 0x20) == 'm' ? read_boundary(type_.view(), type_complete_) : BoundaryRead{};
  // Two Content-Type lines: readers differ in which one they take.
  if (second_multipart_) read = {BoundaryKind::unknown, {}};
  if (read.kind != BoundaryKind::none) {
    // What follows up to the first delimiter lies inside the new multipart.
    stack_.push(read);
    state_ = State::block_body;
    limit_ = stack_.depth();
    return false;
  }
#ifdef QM_EARLIER_REPEATED_FIELDS
  return encoding_ == BodyEncoding::raw && starts_with_nocase(type, "message/rfc822");
#else
  // A message under any reading, its body under no encoding under some reading.
  return (encoding_ == BodyEncoding::raw || last_encoding_ == BodyEncoding::raw) &&
         (later_message_ || starts_with_nocase(type, "message/rfc822"));
#endif
}

LineRole MimeStructure::observe_other(std::string_view piece, bool line_start, bool block_line, ContentLine seen) noexcept {
  if (piece.empty() || !line_start) {
    if (in_body()) return LineRole::body;
    if (!piece.empty()) header_line(piece, false, seen);
    return state_ == State::message_header ? LineRole::message_header : LineRole::header;
  }
  if (part_named_ && blank_or_dashes(piece)) container_type_ = hiding_encoding_ = part_named_ = false;
  match_ = piece[0] == '-' ? stack_.match(piece, stack_.depth()) : BoundaryMatch{};
  if (match_.index >= 0) {
    if (match_.closing) {
      stack_.pop_to(match_.index);
      state_ = State::block_body;
      limit_ = match_.index;
      return LineRole::closing;
    }
    stack_.pop_to(match_.index + 1);
    begin_header(State::part_header, match_.index + 1);
    return LineRole::delimiter;
  }
  if (!in_body()) {
    if (is_blank_line(piece)) {
      // A carried message begins with its own header, in the same place.
      if (end_header()) begin_header(State::part_header, limit_);
      return LineRole::header_end;
    }
    if (block_line || header_shaped(piece)) {
      header_line(piece, true, seen);
      // (A line taken for a header line begins with a printable byte or a
      // folding blank, and the blanks are the only ones up to the space.)
      if (static_cast<unsigned char>(piece[0]) <= ' ') return LineRole::continuation;
      return state_ == State::message_header ? LineRole::message_header : LineRole::header;
    }
    end_header();          // (a carried message's header would have begun at a blank line)
    (void)uu_line(piece);  // a begin line here opens its block all the same
    return LineRole::body_start;
  }
  if (block_line) {
    begin_header(State::block_header, stack_.depth());
    header_line(piece, true, seen);
    return LineRole::header;
  }
  return uu_line(piece);
}

LineRole MimeStructure::uu_line(std::string_view piece) noexcept {
  // Outside a block only a line that begins with a 'b' may open one.
  if (state_ >= State::part_body && (piece[0] | 0x20) != 'b') return LineRole::body;
  if (state_ == State::loose_begin) {
    // The line after a begin line without a mode: data opens the block.
    state_ = loose_back_;
    if (is_uu_data_line(piece)) {
      if (state_ != State::uu_block) uu_outer_ = state_;
      state_ = State::uu_block;
      return LineRole::uu_data;
    }
  }
  if ((piece[0] | 0x20) == 'b') {
    std::string_view name, whole, after_mode;
    const std::string_view text = line_text(piece);
    if (read_uu_begin_line(text, name)) {
      if (state_ != State::uu_block) uu_outer_ = state_;
      state_ = State::uu_block;
      return LineRole::uu_begin;
    }
    // (A begin line without a mode counts only as a whole line.)
    if ((piece.back() == '\n' || piece.back() == '\r') && scan_loose_begin(text, whole, after_mode)) {
      loose_back_ = state_;
      state_ = State::loose_begin;
      return LineRole::body;
    }
  }
  if (state_ != State::uu_block) return LineRole::body;
  if (is_uu_end_line(piece)) {
    state_ = uu_outer_;
    return LineRole::uu_end;
  }
  return is_uu_data_line(piece) || is_uu_zero_line(piece) ? LineRole::uu_data : LineRole::body;
}

DeletionBounds MimeStructure::deletion_bounds() const noexcept {
  // A uuencoded block lies in the body around it.
  State state = state_ == State::loose_begin ? loose_back_ : state_;
  if (state == State::uu_block) state = uu_outer_;
  if (limit_ == 0)
    return {state == State::message_header || state == State::part_header || state == State::part_body
                ? DeletionEnd::message_end
                : DeletionEnd::blank_or_dashes,
            0};
  switch (stack_.kind_at(limit_ - 1)) {
    case BoundaryKind::readable: return {DeletionEnd::boundary, limit_};
    case BoundaryKind::unknown:
      // The innermost boundary is not known: the body reaches an outer one.
      return {stack_.any_readable_below(limit_) ? DeletionEnd::boundary : DeletionEnd::message_end, limit_};
    default: return {DeletionEnd::blank_or_dashes, limit_};
  }
}

PartView MimeStructure::part() const noexcept {
  PartView v;
  v.first_encoding = encoding_;
  v.last_encoding = last_encoding_;
  v.first_disposition = first_disposition_;
  v.last_disposition = last_disposition_;
  v.media_type = trim_leading_blanks(type_.view());
  v.any_multipart = second_multipart_ || starts_with_nocase(v.media_type, "multipart/");
  v.any_message = later_message_ || starts_with_nocase(v.media_type, "message/rfc822");
  v.any_later_text = later_text_;
  return v;
}

bool MimeStructure::ends_body(const DeletionBounds& bounds, std::string_view piece, LineRole role) const noexcept {
  switch (bounds.end) {
    case DeletionEnd::blank_or_dashes: return blank_or_dashes(piece);
    case DeletionEnd::boundary: return is_boundary_role(role) && match_.index < bounds.limit;
    case DeletionEnd::message_end: break;
  }
  return false;
}

bool MimeStructure::encoded_part(const PartHeader& block) noexcept {
#ifdef QM_EARLIER_REPEATED_FIELDS
  // The last field of each kind alone.
  if (is_container_type(block.content_type.view())) container_type_ = true;
  if (is_encoding_that_hides(block.transfer_encoding.view())) hiding_encoding_ = true;
#else
  // Under every reading a reader may take of repeated fields.
  if (block.any_container_type) container_type_ = true;
  if (block.any_encoded) hiding_encoding_ = true;
#endif
  // The header as this reader read it, values that begin on a continuation
  // line included.
  const auto hides = [](BodyEncoding e) { return e == BodyEncoding::base64 || e == BodyEncoding::quoted_printable; };
  if (is_container_type(trim_leading_blanks(type_.view())) || second_multipart_ || later_message_) container_type_ = true;
  if (hides(encoding_) || hides(last_encoding_)) hiding_encoding_ = true;
  part_named_ = container_type_ || hiding_encoding_;
  if (!(container_type_ && hiding_encoding_)) return false;
  container_type_ = hiding_encoding_ = part_named_ = false;  // told once per part
  return true;
}

}  // namespace qm
