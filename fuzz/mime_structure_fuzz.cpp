// A message piece by piece through the part header reader and the structure
// reader, as the filter pass feeds them. Checks what the roles promise: only
// the first piece of a line is classified (the later ones are header lines
// inside a header and body lines elsewhere), a delimiter matches an entry of
// the stack that enclosed it, a header ends only where one was read, and a
// dropped body ends within the bounds it was given; the message header's
// lines come first and only there; a uuencoded block lies in a body, opens
// at a line the begin-line rule takes (or at the data line after a begin
// line without a mode), closes at a line the end-line rule takes, and a
// data line stands only inside one; the begin-line rule byte by byte agrees
// with it on whole lines.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "mime/header_parser.h"
#include "mime/mime_structure.h"
#include "util/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::MimeStructure structure;
  qm::PartHeader block;
  bool in_block = false;
  bool line_start = true;
  bool deleting = false;
  qm::DeletionBounds bounds;
  bool message_header_over = false;
  for (std::string_view piece : qmfuzz::pieces({reinterpret_cast<const char*>(data), size})) {
    qm::ContentLine seen = line_start ? qm::ContentLine::other : qm::ContentLine::unknown;
    const bool accepted = line_start ? qm::parse_header_line(piece, in_block, block, seen)
                                     : (in_block && qm::parse_header_tail(piece, block));
    if (!accepted && in_block) {
      structure.encoded_part(block);
      block.clear();
    }
    in_block = accepted;

    const bool was_in_body = structure.in_body();
    const bool was_in_block = structure.in_uu_block();
    const bool was_in_message_header = structure.in_message_header();
    const int depth = structure.stack().depth();
    const qm::LineRole role = structure.observe(piece, line_start, accepted, seen);
    const std::string_view text = piece.substr(0, piece.find('\0'));
    std::string_view name, whole, after_mode;
    const bool begin_line = line_start && qm::read_uu_begin_line(text, name);
    if (line_start) {
      qm::UuBeginMatch match;
      bool taken = false;
      for (char c : text) {
        if (c == '\r' || c == '\n') break;
        taken = taken || match.take(c);
      }
      qmfuzz::check(taken == begin_line, "the begin-line rule byte by byte agrees with it on whole lines");
    }
    qmfuzz::check((role == qm::LineRole::message_header) ==
                      (was_in_message_header && qm::is_header_role(role) && role != qm::LineRole::continuation),
                  "the lines of the message header are told from those of part headers");
    qmfuzz::check(!message_header_over || !structure.in_message_header(), "the message header comes first");
    if (!structure.in_message_header()) message_header_over = true;
    qmfuzz::check(!structure.in_uu_block() || structure.in_body(), "a uuencoded block lies in a body");
    if (role == qm::LineRole::uu_begin)
      qmfuzz::check(was_in_body && begin_line && structure.in_uu_block(), "a block opens at a begin line in a body");
    if (role == qm::LineRole::uu_end)
      qmfuzz::check(was_in_block && qm::is_uu_end_line(piece) && !structure.in_uu_block(),
                    "a block closes at its end line");
    if (role == qm::LineRole::uu_data)
      qmfuzz::check(structure.in_uu_block() && was_in_block, "a data line stands in a block");
    if (structure.in_uu_block() && !was_in_block && role != qm::LineRole::uu_begin && role != qm::LineRole::uu_data &&
        role != qm::LineRole::body_start)
      qmfuzz::check(line_start && qm::scan_loose_begin(text, whole, after_mode), "only a begin line opens a block");
    if (!line_start) {
      qmfuzz::check(role == (was_in_body             ? qm::LineRole::body
                             : was_in_message_header ? qm::LineRole::message_header
                                                     : qm::LineRole::header),
                    "a tail takes no role of its own");
    } else if (qm::is_boundary_role(role)) {
      const qm::BoundaryMatch m = structure.last_match();
      qmfuzz::check(piece.substr(0, 2) == "--", "a delimiter begins with two dashes");
      qmfuzz::check(m.index >= 0 && m.index < depth && m.closing == (role == qm::LineRole::closing),
                    "a delimiter matches an enclosing boundary");
    } else if (role == qm::LineRole::header_end) {
      qmfuzz::check(!was_in_body && qm::is_blank_line(piece), "a header ends at a blank line");
    } else if (role == qm::LineRole::body_start) {
      qmfuzz::check(!was_in_body, "a body starts where a header was read");
    }
    if (deleting && structure.ends_body(bounds, piece, role)) {
      deleting = false;
      if (bounds.end == qm::DeletionEnd::boundary)
        qmfuzz::check(qm::is_boundary_role(role) && structure.last_match().index < bounds.limit,
                      "a dropped body ends at a boundary it was given");
      qmfuzz::check(bounds.end != qm::DeletionEnd::message_end, "a body that reaches the end never ends before");
    } else if (!deleting && role == qm::LineRole::header_end) {
      // Every body is taken for dropped, so that each kind of end is reached.
      bounds = structure.deletion_bounds();
      qmfuzz::check(bounds.limit >= 0 && bounds.limit <= structure.stack().depth(), "bounds within the stack");
      deleting = true;
    }
    line_start = !piece.empty() && (piece.back() == '\n' || piece.back() == '\r');
  }
  return 0;
}
