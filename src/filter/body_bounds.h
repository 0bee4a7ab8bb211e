// Where the headers and bodies of a message lie, and how far a body reaches.
// Follows the message header, the part headers after delimiter lines of the
// multiparts it knows, the header of a message carried in a part, and the
// header blocks the filter pass finds elsewhere; keeps the boundaries that
// enclose the current line and the transfer encoding of the body a header
// announces. Fixed state: nothing is allocated per line.
#pragma once

#include <cstdint>
#include <string_view>

#include "filter/boundary_stack.h"
#include "filter/executable_probe.h"
#include "mime/header_parser.h"
#include "util/fixed_text.h"
#include "util/strings.h"

namespace qm {

// What one piece of the message is.
enum class LineRole : std::uint8_t {
  header,      // a line of a header
  header_end,  // the blank line that ends a header; the body follows it
  body_start,  // a line that ends a header by not being a header line: the first body line
  body,        // any other line of a body
  delimiter,   // a delimiter line of an enclosing multipart: a part header follows
  closing,     // the closing delimiter line of an enclosing multipart
};

// The line that ends a body being deleted.
enum class DeletionEnd : std::uint8_t {
  blank_or_dashes,  // the first piece that is blank or begins with "--" (no boundary could be read)
  boundary,         // a delimiter line of a multipart below `limit`
  message_end,      // nothing: the body reaches the end of the message
};

struct DeletionBounds {
  DeletionEnd end = DeletionEnd::blank_or_dashes;
  int limit = 0;  // boundaries with a stack index below this one end the body
};

class BodyBounds {
 public:
  BodyBounds() noexcept { reset(); }
  // A new message: its header begins.
  void reset() noexcept;

  // Takes the next piece; `line_start` tells whether it begins a line,
  // `block_line` whether the filter pass took it for a line of a part header
  // block, `seen` what the header parser took the line for, when it looked.
  // For delimiter and closing lines, last_match() tells which entry.
  LineRole observe(std::string_view piece, bool line_start, bool block_line,
                   ContentLine seen = ContentLine::unknown) noexcept {
    // Most pieces are ordinary body lines: only a line that begins with '-'
    // can be a delimiter, and a header begins inside a body only where the
    // filter pass saw a block line. Such a line changes nothing.
    if (in_body() && !block_line && line_start && !piece.empty() && piece[0] != '-') return LineRole::body;
    return observe_other(piece, line_start, block_line, seen);
  }
  // Outside a header: observe() takes a line that begins with no '-' and is
  // no block line for a body line and changes nothing.
  bool in_body() const noexcept { return !in_header_; }
  BoundaryMatch last_match() const noexcept { return match_; }

  // The transfer encoding of the body that follows the header just ended.
  BodyEncoding encoding() const noexcept { return encoding_; }
  // Whether that header names a text type (text/*), or no type at all.
  bool text_type() const noexcept {
    const std::string_view type = trim_leading_blanks(type_.view());
    return type.empty() || starts_with_nocase(type, "text/");
  }
  // How far a body deletion that starts now reaches: the body of the header
  // being read, or of the body being read.
  DeletionBounds deletion_bounds() const noexcept;

  const BoundaryStack& stack() const noexcept { return stack_; }

 private:
  enum class Frame : std::uint8_t {
    part,   // a header in its place: the message header, a part header after a delimiter
    block,  // a header block found inside a body, or what lies inside a multipart body
  };
  // observe() for every piece but an ordinary body line.
  LineRole observe_other(std::string_view piece, bool line_start, bool block_line, ContentLine seen) noexcept;
  void begin_header(Frame frame, int limit) noexcept;
  void header_line(std::string_view piece, bool line_start, ContentLine seen) noexcept;
  // Returns whether the body that follows is the header of a carried message.
  bool end_header() noexcept;

  BoundaryStack stack_;
  BoundaryMatch match_;
  bool in_header_ = true;
  // The role of the pieces after the first of a line: always body outside a header.
  LineRole continued_ = LineRole::header;
  Frame frame_ = Frame::part;
  int limit_ = 0;
  // The header being read.
  BodyEncoding encoding_ = BodyEncoding::raw;
  bool encoding_seen_ = false;
  bool collecting_ = false;     // the Content-Type value goes on in continuation lines
  bool type_seen_ = false;
  bool type_complete_ = true;   // the whole value fitted
  bool second_multipart_ = false;  // a second Content-Type line names a multipart
  FixedText<2048> type_;
};

}  // namespace qm
