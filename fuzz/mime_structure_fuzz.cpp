// A message piece by piece through the part header reader and the structure
// reader, as the filter pass feeds them. Checks what the roles promise: only
// the first piece of a line is classified (the later ones are header lines
// inside a header and body lines elsewhere), a delimiter matches an entry of
// the stack that enclosed it, a header ends only where one was read, and a
// dropped body ends within the bounds it was given.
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
    const int depth = structure.stack().depth();
    const qm::LineRole role = structure.observe(piece, line_start, accepted, seen);
    if (!line_start) {
      qmfuzz::check(role == (was_in_body ? qm::LineRole::body : qm::LineRole::header), "a tail takes no role of its own");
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
