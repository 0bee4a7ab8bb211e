// The name of a file found inside an archive as the policy judges it: what
// the system the file is saved on makes of it. Control and bidirectional
// formatting characters (U+202E and the rest) are dropped wherever they
// stand, an NTFS "::$DATA" stream suffix and trailing dots and spaces come
// off the end, and a name longer than a name field keeps its end, where the
// extension is.
#pragma once

#include <string>
#include <string_view>

namespace qm {

std::string judged_entry_name(std::string_view name, std::size_t max_bytes = 511);

}  // namespace qm
