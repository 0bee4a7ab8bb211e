// The structure of a message, piece by piece: the one place that says what
// each piece of a message is. It gives every piece one role (a line of the
// message's own header or of a part header, a folded continuation, the blank
// line that ends a header, the first line of a body, a body line, a
// delimiter or close delimiter of an enclosing multipart, the begin line,
// a data line and the end line of a uuencoded block) together with what the
// header of its part announces (media type, transfer encoding, disposition)
// and the stack of the boundaries that enclose it. The rules for the begin,
// data and end lines of uuencoded blocks and for the line that ends a body
// being dropped are here as well: every reader of those lines uses them.
//
// A state machine of six states: the message's own header
// (message_header), the header of a part in its place (part_header: a part
// header after a delimiter, the header of a carried message), a header block
// found inside a body (block_header), a uuencoded block inside a body
// (uu_block), the body after a part header (part_body), and any other body
// (block_body: inside a multipart before its first delimiter or after its
// closing one, after a block found in a body). A delimiter leads to
// part_header, a closing delimiter to block_body, the end of a header to the
// body of its kind (or to a carried message's part_header, or, for a
// multipart, to block_body), a block line in a body to block_header, a
// begin line in a body to uu_block, and the end line of a uuencoded block
// back to the body around it.
//
// Which rule decides, for one piece (the first that applies wins):
//  1. Only the first piece of a long line is read: the later ones are header
//     lines while a header is read, body lines elsewhere.
//  2. A line that matches the boundary of an enclosing multipart (the
//     innermost first) is its delimiter or close delimiter, wherever it
//     stands, inside a header or a uuencoded block too: a part header
//     follows a delimiter.
//  3. Inside a header, a blank line ends it; a line the part header reader
//     took, or one shaped like a header line, is a header line (a line of
//     the message header while that is read; a folded continuation when it
//     begins with a blank); any other line ends the header and is the first
//     line of the body (a begin line there opens a uuencoded block all the
//     same).
//  4. Inside a body, a line the part header reader took begins a header block
//     found there (it ends a uuencoded block).
//  5. Inside a body, a begin line (read_uu_begin_line, on the piece up to
//     its first NUL) opens a uuencoded block, inside one too: a reader
//     saves a file for each.
//  6. Inside a uuencoded block, its end line (is_uu_end_line) closes it, and
//     a line of uuencoded data (is_uu_data_line, or the line of length zero)
//     is a data line. A begin line without a mode number
//     (scan_loose_begin) opens a block when a data line follows it: that
//     line is the block's first data line (the begin line was a body line).
//  7. Every other line of a body is a body line.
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

#include <array>
#include <cstdint>
#include <string_view>

#include "mime/boundary_stack.h"
#include "mime/header_parser.h"
#include "mime/part_header.h"
#include "util/fixed_text.h"

namespace qm {

// What one piece of the message is.
// (The header roles come first and the body roles stand together: each
// kind is told by one comparison.)
enum class LineRole : std::uint8_t {
  message_header,  // a line of the message's own header (not a folded continuation)
  header,          // a line of a part header (or of a carried message's header)
  continuation,    // a folded continuation line of a header (it begins with a blank)
  header_end,      // the blank line that ends a header; the body follows it
  body_start,      // a line that ends a header by not being a header line: the first body line
  body,            // any other line of a body
  uu_begin,        // a uuencode begin line inside a body: a uuencoded block follows
  uu_data,         // a line of uuencoded data inside a uuencoded block
  uu_end,          // the end line of a uuencoded block
  delimiter,       // a delimiter line of an enclosing multipart: a part header follows
  closing,         // the closing delimiter line of an enclosing multipart
};

// A line of a header, folded or not.
constexpr bool is_header_role(LineRole role) noexcept { return role <= LineRole::continuation; }
// A line of a body, after its first: a body line or a line of a uuencoded block.
constexpr bool is_body_role(LineRole role) noexcept { return role >= LineRole::body && role <= LineRole::uu_end; }
// A line that ends the body before it: a delimiter or a close delimiter.
constexpr bool is_boundary_role(LineRole role) noexcept { return role == LineRole::delimiter || role == LineRole::closing; }

// The transfer encoding of a body.
enum class BodyEncoding : std::uint8_t { raw, base64, quoted_printable, uuencode };

// The transfer encoding a Content-Transfer-Encoding value names; raw for
// 7bit, 8bit, binary and anything unknown.
BodyEncoding body_encoding(std::string_view value) noexcept;

// What a Content-Disposition field gives.
enum class Disposition : std::uint8_t { none, inline_, attachment, other };

// A uuencode begin line: "begin" in any letter case, a blank, then white
// space, an optionally signed decimal number, optional white space, then
// the name: up to 511 bytes that are neither CR nor LF. `line` is the piece
// up to its first NUL. Returns false when the line does not scan.
bool scan_uu_begin_line(std::string_view line, std::string_view& name) noexcept;
inline bool read_uu_begin_line(std::string_view line, std::string_view& name) noexcept {
  // Most lines that begin with a 'b' have no blank after five bytes.
  return line.size() >= 6 && (line[5] == ' ' || line[5] == '\t') && scan_uu_begin_line(line, name);
}

// The begin-line rule of scan_uu_begin_line one byte at a time, for text
// that comes in pieces of any size (decoded text): every line is matched
// from its first byte.
class UuBeginMatch {
 public:
  // A line begins.
  void restart() noexcept {
    state_ = State::word;
    letters_ = 0;
  }
  // The rest of the line is no begin line.
  void skip_line() noexcept { state_ = State::skip; }
  bool skipping() const noexcept { return state_ == State::skip; }
  // Takes the next byte of the line: CR or LF end it, a NUL ends its text.
  // Returns true at the first byte of the name: the line is a begin line.
  bool take(char c) noexcept;

 private:
  enum class State : std::uint8_t {
    word,         // matching "begin" (letters_ of them so far)
    first_blank,  // "begin" read: a blank must follow
    blanks,       // white space before the mode
    mode_first,   // after a sign: a digit must follow
    mode,         // in the mode's digits
    after_mode,   // white space after the mode: any other byte is the name
    skip,         // not a begin line: up to the line end
  };
  State state_ = State::word;
  int letters_ = 0;
};

// A begin line without a mode number, as uudecoders read one: "begin" (any
// letter case), blanks and a name, or "begin", a mode of letters and the
// name. It counts only when a data line (is_uu_data_line) follows it.
// `whole` is everything after the blanks up to the line end, and
// `after_mode` what follows a first word of letters and blanks (empty when
// there is no such word). False when the line is no such line.
bool scan_loose_begin(std::string_view line, std::string_view& whole, std::string_view& after_mode) noexcept;

// A line of uuencoded data: a length byte for 1 to 45 bytes and the
// characters that many bytes take (one more is allowed), all in the
// uuencode alphabet.
bool is_uu_data_line(std::string_view line) noexcept;

// The end line of a uuencoded block: "end" and the line end (LF, CR LF, a
// lone CR, or the end of the input). The one rule for every reader of a
// uuencoded block (the structure reader, the deletion of a block, the
// collection of its bytes, the executable check): "end" with any other byte
// after it, blanks too, or in another letter case, is no end line, as
// uudecoders read on past such a line and save what follows it.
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
    // can be a delimiter, only one that begins with a 'b' a begin line, and
    // a header begins inside a body only where the reader saw a block line.
    // Such a line changes nothing outside a uuencoded block, unless the
    // encoded-part check knows something, which a blank line ends.
    if (state_ >= State::part_body && !block_line && line_start && !piece.empty() && plain_first_byte(piece[0]) &&
        !(part_named_ && (piece[0] == '\r' || piece[0] == '\n')))
      return LineRole::body;
    return observe_other(piece, line_start, block_line, seen);
  }
  // Outside a header and outside a uuencoded block, observe() takes a line
  // that begins with none of '-', 'b', 'B' and no line end and is no block
  // line for a body line, and changes nothing. Inside a block it must see
  // every line that may end it: those that begin with 'e' as well.
  bool in_body() const noexcept { return state_ >= State::uu_block; }
  // A uuencoded block is read (or a begin line without a mode was, whose
  // block the next line may open).
  bool in_uu_block() const noexcept { return state_ == State::uu_block || state_ == State::loose_begin; }
  // The message's own header is read.
  bool in_message_header() const noexcept { return state_ == State::message_header; }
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
  // The headers come first, then the states of a body that observe() reads
  // line by line: in_body() and the test for an ordinary body line are one
  // comparison each.
  enum class State : std::uint8_t {
    message_header,
    part_header,
    block_header,
    uu_block,
    loose_begin,  // a begin line without a mode was read: a data line opens its block
    part_body,
    block_body,
  };
  // The first bytes of the body lines observe() passes over at once: all
  // but '-', 'b' and 'B'.
  static constexpr std::array<bool, 256> kPlainFirstByte = [] {
    std::array<bool, 256> t{};
    t.fill(true);
    t['-'] = t['b'] = t['B'] = false;
    return t;
  }();
  static constexpr bool plain_first_byte(char c) noexcept { return kPlainFirstByte[static_cast<unsigned char>(c)]; }
  // A line of a body that may begin or end a uuencoded block; the role it takes.
  LineRole uu_line(std::string_view piece) noexcept;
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
  State state_ = State::message_header;
  State uu_outer_ = State::part_body;    // the body a uuencoded block stands in
  State loose_back_ = State::part_body;  // the state before a begin line without a mode
  int limit_ = 0;                        // the stack depth of the part being read: deeper boundaries lie inside it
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
