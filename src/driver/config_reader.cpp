// PLACEHOLDER: replaced by the configuration reader.
#include "driver/config_reader.h"

namespace qm {
YesNo parse_yes_no(std::string_view) noexcept { return YesNo::undefined; }
bool read_config_file(Settings&) { return true; }
}  // namespace qm
