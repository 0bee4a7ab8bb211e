// Begin lines that a uudecoder reads although they carry no mode number:
// "begin" and the name, or "begin", a mode of letters and the name. Such a
// line counts only when a uuencode data line follows it.
#pragma once

#include <string_view>

namespace qm {

// A line of "begin" (any letter case), blanks and a name, with no mode
// number: `whole` is everything after the blanks up to the line end, and
// `after_mode` what follows a first word of letters and blanks (empty when
// there is no such word). False when the line is no such line.
bool scan_loose_begin(std::string_view line, std::string_view& whole, std::string_view& after_mode);

// A line of uuencoded data: a length byte for 1 to 45 bytes and the
// characters that many bytes take (one more is allowed), all in the
// uuencode alphabet.
bool is_uu_data_line(std::string_view line);

}  // namespace qm
