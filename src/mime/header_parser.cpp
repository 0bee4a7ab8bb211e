// PLACEHOLDER: replaced by the header-block parser.
#include "mime/header_parser.h"

namespace qm {
int parse_header_line(std::string_view, int, PartHeader&) noexcept { return 0; }
}  // namespace qm
