#include "filter/body_bounds.h"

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

// What a line that begins no continuation is to the header being read.
ContentLine content_line(std::string_view piece) {
  // Both names looked for begin with "Content-T".
  if (!begins_content_t(piece)) return ContentLine::other;
  if (begins_with_lower(piece.substr(9), "ype:")) return ContentLine::type;
  if (begins_with_lower(piece.substr(9), "ransfer-encoding:")) return ContentLine::transfer_encoding;
  return ContentLine::other;
}

}  // namespace

void BodyBounds::reset() noexcept {
  stack_.clear();
  match_ = {};
  begin_header(Frame::part, 0);
}

void BodyBounds::begin_header(Frame frame, int limit) noexcept {
  in_header_ = true;
  continued_ = LineRole::header;
  frame_ = frame;
  limit_ = limit;
  encoding_ = BodyEncoding::raw;
  encoding_seen_ = false;
  collecting_ = false;
  type_seen_ = false;
  type_complete_ = true;
  second_multipart_ = false;
  type_.clear();
}

void BodyBounds::header_line(std::string_view piece, bool line_start, ContentLine seen) noexcept {
  if (!line_start || piece[0] == ' ' || piece[0] == '\t') {
    if (collecting_ && !type_.append(without_line_end(piece))) type_complete_ = false;
    return;
  }
  collecting_ = false;
  if (seen == ContentLine::unknown) seen = content_line(piece);
  if (seen == ContentLine::type) {
    const std::string_view value = without_line_end(piece.substr(kContentType.size()));
    if (type_seen_) {
      second_multipart_ = second_multipart_ || starts_with_nocase(trim_leading_blanks(value), "multipart/");
      return;
    }
    type_seen_ = true;
    collecting_ = true;
    type_complete_ = type_.append(value);
  } else if (seen == ContentLine::transfer_encoding && !encoding_seen_) {
    encoding_seen_ = true;
    encoding_ = body_encoding(piece.substr(kTransferEncoding.size()));
  }
}

bool BodyBounds::end_header() noexcept {
  in_header_ = false;
  collecting_ = false;
  if (frame_ != Frame::part) return false;
  // Only a multipart type has a boundary, and its first letter tells most
  // other types apart before the value is read for one.
  const std::string_view type = trim_leading_blanks(type_.view());
  BoundaryRead read = !type.empty() && (type[0] | 0x20) == 'm' ? read_boundary(type_.view(), type_complete_) : BoundaryRead{};
  // Two Content-Type lines: readers differ in which one they take.
  if (second_multipart_) read = {BoundaryKind::unknown, {}};
  if (read.kind != BoundaryKind::none) {
    // What follows up to the first delimiter lies inside the new multipart.
    stack_.push(read);
    frame_ = Frame::block;
    limit_ = stack_.depth();
    return false;
  }
  return encoding_ == BodyEncoding::raw && starts_with_nocase(type, "message/rfc822");
}

LineRole BodyBounds::observe_other(std::string_view piece, bool line_start, bool block_line, ContentLine seen) noexcept {
  if (piece.empty()) return continued_;
  if (!line_start) {
    if (in_header_) header_line(piece, false, seen);
    return continued_;
  }
  match_ = piece[0] == '-' ? stack_.match(piece, stack_.depth()) : BoundaryMatch{};
  if (match_.index >= 0) {
    if (match_.closing) {
      stack_.pop_to(match_.index);
      in_header_ = false;
      frame_ = Frame::block;
      limit_ = match_.index;
      continued_ = LineRole::body;
      return LineRole::closing;
    }
    stack_.pop_to(match_.index + 1);
    begin_header(Frame::part, match_.index + 1);
    return LineRole::delimiter;
  }
  if (in_header_) {
    if (is_blank_line(piece)) {
      // A carried message begins with its own header, in the same place.
      if (end_header()) begin_header(Frame::part, limit_);
      continued_ = in_header_ ? LineRole::header : LineRole::body;
      return LineRole::header_end;
    }
    if (block_line || header_shaped(piece)) {
      header_line(piece, true, seen);
      continued_ = LineRole::header;
      return LineRole::header;
    }
    end_header();
    continued_ = LineRole::body;
    return LineRole::body_start;
  }
  if (block_line) {
    begin_header(Frame::block, stack_.depth());
    header_line(piece, true, seen);
    return LineRole::header;
  }
  continued_ = LineRole::body;
  return LineRole::body;
}

DeletionBounds BodyBounds::deletion_bounds() const noexcept {
  if (limit_ == 0)
    return {frame_ == Frame::part ? DeletionEnd::message_end : DeletionEnd::blank_or_dashes, 0};
  switch (stack_.kind_at(limit_ - 1)) {
    case BoundaryKind::readable:
      return {DeletionEnd::boundary, limit_};
    case BoundaryKind::unknown:
      // The innermost boundary is not known: the body reaches an outer one.
      return {stack_.any_readable_below(limit_) ? DeletionEnd::boundary : DeletionEnd::message_end, limit_};
    default:
      return {DeletionEnd::blank_or_dashes, limit_};
  }
}

}  // namespace qm
