// The configuration file: key and value lines that set the directives of the
// settings record.
#pragma once

#include <optional>
#include <string_view>

#include "core/settings.h"

namespace qm {

// "yes..." or "1...": yes; "no..." or "0...": no; anything else undefined.
YesNo parse_yes_no(std::string_view value) noexcept;

// "keyvalue" or "json", in any letter case, blanks after it ignored;
// anything else is no format.
std::optional<LogFormat> parse_log_format(std::string_view value) noexcept;

// Reads the file named by settings.config_file. Returns true on success; on
// failure the reason has been written to standard error.
bool read_config_file(Settings& settings);

// A filter mode or action given on a command line. False, with the message
// on standard error, when one was given already.
bool choose_filter_mode(Settings& settings, FilterMode mode);
bool choose_filter_action(Settings& settings, FilterAction action);

// What a front end does once its options are read: the built-in path, mode
// badlist and action rename where the options left them unset, the
// configuration file when it exists (a warning on standard error when it
// does not), then the defaults. False when the file cannot be read or has
// an error (reported on standard error).
bool complete_settings(Settings& settings);

}  // namespace qm
