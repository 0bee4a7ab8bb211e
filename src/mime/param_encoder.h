// Writes a name back as a header parameter ("\tname=..." or "\tfilename=...")
// in the form in which it arrived: plain and quoted, one RFC 2047 encoded
// word, or RFC 2231 sections.
#pragma once

#include <cstddef>
#include <string_view>

#include "mime/part_header.h"
#include "util/fixed_text.h"

namespace qm {

// Returns true with the parameter text in `out`; false when there is nothing to
// write, the result would not fit, or the name cannot be written safely
// (the caller then writes the generic name instead).
bool encode_name_param(const NameParam& slot, std::string_view param_name, Text512& out) noexcept;

// Whether a name of the plain form goes out as it is: encode_name_param
// then writes `param_name="value"` (a parameter name of `param_size` bytes).
bool plain_value_writable(std::string_view value, std::size_t param_size) noexcept;
inline bool writes_plain(const NameParam& slot, std::size_t param_size) noexcept {
  return slot.form == NameForm::plain && !slot.value.empty() && plain_value_writable(slot.value.view(), param_size);
}

}  // namespace qm
