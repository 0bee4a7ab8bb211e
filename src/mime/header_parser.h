// The parser of MIME part header blocks: says whether a line belongs to a
// block (the five Content- headers and their continuation lines) and records
// what it carries (media type, transfer encoding, content id and the name
// parameters in all their written forms) into the block's PartHeader.
#pragma once

#include <string_view>

#include "mime/part_header.h"

namespace qm {

// `line` is one line as read, up to its first NUL, line end included, at most
// 999 bytes. `in_block` is nonzero when the previous line was accepted.
// Returns 1 when the line belongs to a part header block, 0 (record
// unchanged) when it does not.
int parse_header_line(std::string_view line, int in_block, PartHeader& header) noexcept;

}  // namespace qm
