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

// The name Windows saves a file under: without the "::$DATA" stream suffix
// (any case) and the dots and spaces at its end, as often as they follow one
// another ("x.exe. ::$data." is x.exe).
std::string_view without_windows_suffixes(std::string_view name) noexcept;
inline std::string_view windows_saved_name(std::string_view name) noexcept {
  // Most names end with a byte that none of these ends with.
  const char last = name.empty() ? 'x' : name.back();
  return last != '.' && last != ' ' && (last | 0x20) != 'a' ? name : without_windows_suffixes(name);
}

}  // namespace qm
