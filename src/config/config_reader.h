// The configuration file: key and value lines that set the directives of the
// settings record.
#pragma once

#include <string_view>

#include "core/settings.h"

namespace qm {

// "yes..." or "1...": yes; "no..." or "0...": no; anything else undefined.
YesNo parse_yes_no(std::string_view value) noexcept;

// Reads the file named by settings.config_file. Returns true on success; on
// failure the reason has been written to standard error.
bool read_config_file(Settings& settings);

}  // namespace qm
