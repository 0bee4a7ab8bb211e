// The parser of MIME part header blocks: says whether a line belongs to a
// block (the five Content- headers and their continuation lines) and records
// what it carries (media type, transfer encoding, content id and the name
// parameters in all their written forms) into the block's PartHeader.
#pragma once

#include <cstdint>
#include <string_view>

#include "mime/line_shape.h"
#include "mime/part_header.h"

namespace qm {

// `line` is one line as read (NUL bytes included; a NUL ends a value, not
// the line), line end included, at most 999 bytes: a longer line comes in
// pieces, and the pieces after the first go to parse_header_tail.
// `in_block` tells whether the previous line was accepted. Returns whether
// the line belongs to a part header block (when it does not, the record is
// unchanged).
bool parse_header_line(std::string_view line, bool in_block, PartHeader& header) noexcept;

// What a line is to the structure reader (mime/mime_structure.h), which
// follows the media type, transfer encoding and disposition of a header: a
// line that begins with the name "Content-Type", "Content-Transfer-Encoding"
// or "Content-Disposition" (any letter case) followed at once by its colon,
// or any other line. `unknown` when no parser looked.
enum class ContentLine : std::uint8_t { unknown, other, type, transfer_encoding, disposition };

// parse_header_line(), also telling what the line is to the structure reader.
bool parse_header_line(std::string_view line, bool in_block, PartHeader& header, ContentLine& seen) noexcept;

// The same, for a line whose shape the strict reading found (null when it
// found none): a line of the common kind is read from its shape.
bool parse_header_line(std::string_view line, bool in_block, PartHeader& header, ContentLine& seen,
                       const LineShape* shape) noexcept;

// A later piece of a block line longer than 999 bytes: it belongs to the
// block, and its parameters are read on from where the last piece was cut.
// Returns true.
bool parse_header_tail(std::string_view piece, PartHeader& header) noexcept;

}  // namespace qm
