// Writes a name back as a header parameter ("\tname=..." or "\tfilename=...")
// in the form in which it arrived: plain and quoted, one RFC 2047 encoded
// word, or RFC 2231 sections.
#pragma once

#include <string_view>

#include "mime/part_header.h"
#include "util/fixed_text.h"

namespace qm {

// Returns true with the parameter text in `out`; false when there is nothing to
// write, the result would not fit, or the name cannot be written safely
// (the caller then writes the generic name instead).
bool encode_name_param(const NameParam& slot, std::string_view param_name, Text512& out) noexcept;

}  // namespace qm
