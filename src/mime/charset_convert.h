// Conversion of an attachment name from the charset its header names into
// UTF-8, so that the name can be judged as mail readers show it. iconv does
// the work, into a fixed buffer; a name in a charset that writes ASCII as
// itself and holds only printable ASCII is taken as it stands, without
// opening a converter.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "mime/part_header.h"

namespace qm {

// What a charset does with ASCII text.
enum class CharsetKind {
  none,   // no charset named, or one that iconv does not know
  ascii,  // printable ASCII stands for itself (UTF-8, ISO 8859, ...)
  other,  // ASCII is written otherwise (UTF-7, EBCDIC, ...)
  wide,   // ASCII takes zero bytes (UTF-16, UTF-32): the decoded name has lost them
};

// Room for the longest UTF-8 form of a 511-byte name (three bytes out for
// one byte in, at most).
using Utf8Buffer = std::array<char, 3 * Text512::kCapacity + 8>;

struct Utf8Name {
  CharsetKind kind = CharsetKind::none;
  bool converted = false;  // `text` is the name in UTF-8
  std::string_view text;   // up to its first NUL; into the buffer or into the bytes
};

// Converts `bytes` from `charset`. When the bytes do not convert (or the
// converted text does not fit), `converted` is false and `kind` still tells
// what the charset is.
Utf8Name convert_to_utf8(std::string_view charset, std::string_view bytes, Utf8Buffer& buffer) noexcept;

// The charset a slot's name is written in and the bytes written in it: the
// prefix of an RFC 2231 extended value ("charset'language'text"), or the
// charset of its encoded words; an empty charset for any other name.
struct NameBytes {
  std::string_view charset;
  std::string_view language;  // of an extended value; empty otherwise
  std::string_view text;      // the name without the prefix
  bool prefixed = false;      // the value began with a charset and language prefix
};
NameBytes name_bytes(const NameParam& slot) noexcept;

}  // namespace qm
