// A guard of the filter pass against part headers that hide from the filter
// what a mail reader sees: a name that could not be read for sure, or an
// encoded message or multipart part without a name of its own (which
// mime/mime_structure.h tells apart), gets the generic name.
#pragma once

#include <string_view>

#include "mime/part_header.h"

namespace qm {

// Both name slots of `h` hold `name` (and ".extension" when one is given),
// written plainly; the block counts as named.
void use_generic_name(PartHeader& h, std::string_view name, std::string_view extension);

}  // namespace qm
