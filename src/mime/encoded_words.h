// Decoding of RFC 2047 encoded words in a parameter value: "=?charset?Q?text?="
// and "=?charset?B?text?=", several in a row or mixed with plain text. The
// bytes are used as they are; no charset conversion.
#pragma once

#include <cstddef>
#include <string_view>

#include "mime/part_header.h"

namespace qm {

// Decodes `text` into `out` (room for text.size() bytes; the result is never
// longer, and `out` may be text.data() itself) and sets `out_len`. Records the charset and the encoding letter of
// the words it decodes in `slot` and touches nothing else of it.
// Returns false when the text holds no word that can be decoded (then
// out_len is 0).
bool decode_encoded_words(std::string_view text, NameParam& slot, char* out, std::size_t& out_len) noexcept;

}  // namespace qm
