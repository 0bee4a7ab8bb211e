// The structure of a message, piece by piece: the one place that says what
// each piece of a message is. It gives every piece one role (a header line,
// a folded continuation, the blank line that ends a header, the first line of
// a body, a body line, a delimiter or close delimiter of an enclosing
// multipart) together with what the header of its part announces (media type,
// transfer encoding, disposition) and the stack of the boundaries that
// enclose it. The rules for the begin and end lines of uuencoded blocks and
// for the line that ends a body being dropped are here as well.
//
// A state machine of four states: the header of a part in its place
// (part_header: the message header, a part header after a delimiter, the
// header of a carried message), a header block found inside a body
// (block_header), the body after a part header (part_body), and any other
// body (block_body: inside a multipart before its first delimiter or after
// its closing one, after a block found in a body). A delimiter leads to
// part_header, a closing delimiter to block_body, the end of a header to the
// body of its kind (or to a carried message's part_header, or, for a
// multipart, to block_body), a block line in a body to block_header.
//
// Which rule decides, for one piece (the first that applies wins):
//  1. Only the first piece of a long line is read: the later ones are header
//     lines while a header is read, body lines elsewhere.
//  2. A line that matches the boundary of an enclosing multipart (the
//     innermost first) is its delimiter or close delimiter, wherever it
//     stands, inside a header too: a part header follows a delimiter.
//  3. Inside a header, a blank line ends it; a line the part header reader
//     took, or one shaped like a header line, is a header line (a folded
//     continuation when it begins with a blank); any other line ends the
//     header and is the first line of the body.
//  4. Inside a body, a line the part header reader took begins a header block
//     found there; every other line is a body line.
// Where a header repeats Content-Type, Content-Transfer-Encoding or
// Content-Disposition, the part is judged under every reading a mail reader
// may take (the first field and the last): a multipart under any reading has
// a boundary (a second multipart field makes it one that cannot be read:
// neither is trusted); message/rfc822 under any reading, with a body under no
// encoding, carries a message whose header follows; a container type and an
// encoding that hides the bytes, under any readings, make an encoded part;
// the body is decoded in each encoding read for the executable check; an
// attachment disposition under any reading makes an attachment. (The names
// are gathered from every field by the header reader.)
//
// Fixed state: nothing is allocated per piece.
#pragma once

#include <cstdint>
#include <string_view>

#include "mime/boundary_stack.h"
#include "mime/header_parser.h"
#include "mime/part_header.h"
#include "util/fixed_text.h"

namespace qm {

// What one piece of the message is.
enum class LineRole : std::uint8_t {
  header,        // a line of a header
  continuation,  // a folded continuation line of a header (it begins with a blank)
  header_end,    // the blank line that ends a header; the body follows it
  body_start,    // a line that ends a header by not being a header line: the first body line
  body,          // any other line of a body
  delimiter,     // a delimiter line of an enclosing multipart: a part header follows
  closing,       // the closing delimiter line of an enclosing multipart
};

// A line of a header, folded or not.
constexpr bool is_header_role(LineRole role) noexcept { return role == LineRole::header || role == LineRole::continuation; }
// A line that ends the body before it: a delimiter or a close delimiter.
constexpr bool is_boundary_role(LineRole role) noexcept { return role == LineRole::delimiter || role == LineRole::closing; }

// The transfer encoding of a body.
enum class BodyEncoding : std::uint8_t { raw, base64, quoted_printable, uuencode };

// The transfer encoding a Content-Transfer-Encoding value names; raw for
// 7bit, 8bit, binary and anything unknown.
BodyEncoding body_encoding(std::string_view value) noexcept;

// What a Content-Disposition field gives.
enum class Disposition : std::uint8_t { none, inline_, attachment, other };

// A uuencode begin line: "begin" in any letter case, white space, an
// optionally signed decimal number, optional white space, then the name: up
// to 511 bytes that are neither CR nor LF. `line` is the piece up to its
// first NUL. Returns false when the line does not scan.
bool scan_uu_begin_line(std::string_view line, std::string_view& name) noexcept;
inline bool read_uu_begin_line(std::string_view line, std::string_view& name) noexcept {
  // Most lines that begin with a 'b' have no blank after five bytes.
  return line.size() >= 6 && (line[5] == ' ' || line[5] == '\t') && scan_uu_begin_line(line, name);
}

// The end line of a uuencoded block: "end", then at most blanks up to the
// line end.
bool is_uu_end_line(std::string_view piece) noexcept;

// The line that ends a body being dropped.
enum class DeletionEnd : std::uint8_t {
  blank_or_dashes,  // the first piece that is blank or begins with "--" (no boundary could be read)
  boundary,         // a delimiter line of a multipart below `limit`
  message_end,      // nothing: the body reaches the end of the message
};

struct DeletionBounds {
  DeletionEnd end = DeletionEnd::blank_or_dashes;
  int limit = 0;  // boundaries with a stack index below this one end the body
};

// What the header of the part being read (or just ended) announces, under
// the first and the last field of each kind.
struct PartView {
  BodyEncoding first_encoding = BodyEncoding::raw;
  BodyEncoding last_encoding = BodyEncoding::raw;
  Disposition first_disposition = Disposition::none;
  Disposition last_disposition = Disposition::none;
  bool any_multipart = false;   // a Content-Type field names multipart/*
  bool any_message = false;     // a Content-Type field names message/rfc822
  bool any_later_text = false;  // a Content-Type field after the first names text/*
  // The value of the first Content-Type field, continuation lines joined.
  std::string_view media_type;
  bool attachment() const noexcept {
    return first_disposition == Disposition::attachment || last_disposition == Disposition::attachment;
  }
};

class MimeStructure {
 public:
  MimeStructure() noexcept { reset(); }
  // A new message: its header begins.
  void reset() noexcept;

  // Takes the next piece; `line_start` tells whether it begins a line,
  // `block_line` whether the part header reader took it for a line of a
  // part header block, `seen` what the reader took the line for, when it
  // looked. For delimiter and closing lines, last_match() tells which entry.
  LineRole observe(std::string_view piece, bool line_start, bool block_line,
                   ContentLine seen = ContentLine::unknown) noexcept {
    // Most pieces are ordinary body lines: only a line that begins with '-'
    // can be a delimiter, and a header begins inside a body only where the
    // reader saw a block line. Such a line changes nothing, unless the
    // encoded-part check knows something, which a blank line ends.
    if (in_body() && !block_line && line_start && !piece.empty() && piece[0] != '-' &&
        !(part_named_ && (piece[0] == '\r' || piece[0] == '\n')))
      return LineRole::body;
    return observe_other(piece, line_start, block_line, seen);
  }
  // Outside a header: observe() takes a line that begins with no '-' and no
  // line end and is no block line for a body line, and changes nothing.
  bool in_body() const noexcept { return state_ >= State::part_body; }
  BoundaryMatch last_match() const noexcept { return match_; }

  // The header of the part being read, or of the one that just ended.
  PartView part() const noexcept;
  // The value of the part's first Content-Type field (part().media_type), alone.
  std::string_view media_type() const noexcept { return type_.view(); }
  // Whether a Content-Type field after the first names text/* (part().any_later_text), alone.
  bool any_later_text() const noexcept { return later_text_; }
  // The transfer encoding of the body that follows the header just ended,
  // under the first field (part() tells the last).
  BodyEncoding encoding() const noexcept { return encoding_; }
  BodyEncoding last_encoding() const noexcept { return last_encoding_; }

  // How far a body deletion that starts now reaches: the body of the header
  // being read, or of the body being read.
  DeletionBounds deletion_bounds() const noexcept;
  // Whether the piece, of the role observe() gave it, ends a body being
  // dropped within `bounds`.
  bool ends_body(const DeletionBounds& bounds, std::string_view piece, LineRole role) const noexcept;

  // Takes in a finished part header block: true when the part it belongs to
  // is now known to be a message/rfc822 or multipart/* part with a base64 or
  // quoted-printable body under some reading (the two may stand in
  // different blocks; a blank line or a "--" line ends what is known).
  bool encoded_part(const PartHeader& block) noexcept;

  const BoundaryStack& stack() const noexcept { return stack_; }

 private:
  // The headers come first: in_body() is one comparison.
  enum class State : std::uint8_t { part_header, block_header, part_body, block_body };
  // observe() for every piece but an ordinary body line.
  LineRole observe_other(std::string_view piece, bool line_start, bool block_line, ContentLine seen) noexcept;
  void begin_header(State state, int limit) noexcept;
  void header_line(std::string_view piece, bool line_start, ContentLine seen) noexcept;
  // Returns whether the body that follows is the header of a carried message.
  bool end_header() noexcept;
  // The value of a Content-Transfer-Encoding field, or of a Content-Type
  // field after the first; an empty one leaves the field pending.
  void take_encoding(std::string_view value, bool first) noexcept;
  void take_later_type(std::string_view value) noexcept;

  BoundaryStack stack_;
  BoundaryMatch match_;
  State state_ = State::part_header;
  int limit_ = 0;  // the stack depth of the part being read: deeper boundaries lie inside it
  // The header being read.
  BodyEncoding encoding_ = BodyEncoding::raw;
  BodyEncoding last_encoding_ = BodyEncoding::raw;
  bool encoding_seen_ = false;
  Disposition first_disposition_ = Disposition::none;
  Disposition last_disposition_ = Disposition::none;
  bool collecting_ = false;  // the Content-Type value goes on in continuation lines
  bool type_seen_ = false;
  bool type_complete_ = true;      // the whole value fitted
  bool second_multipart_ = false;  // a second Content-Type line names a multipart
  bool later_message_ = false;     // a Content-Type line after the first names message/rfc822
  bool later_text_ = false;        // a Content-Type line after the first names text/*
  // A field whose value has not begun on its own line: it begins on a
  // continuation line.
  enum class Pending : std::uint8_t { none, encoding, later_type };
  Pending pending_ = Pending::none;
  bool pending_first_ = false;  // the pending encoding is that of the first field
  FixedText<2048> type_;
  // The encoded-part check: what the blocks since the last blank or "--"
  // line have named.
  bool container_type_ = false;   // message/rfc822 or multipart/*
  bool hiding_encoding_ = false;  // base64 or quoted-printable
  bool part_named_ = false;       // either of the two
};

}  // namespace qm
