/*
 * Counts or prints list entries, joins optional texts, searches without regard to ASCII case and
 * cuts text at a NUL.
 */
#include "util/strings.h"

#include <cstdio>
#include <cstring>

namespace qm {

int count_list(std::string_view list, bool print) {
  int count = 0;
  for_each_list_entry(list, [&](std::string_view entry) {
    // The bar goes before each entry but the first; the precision is needed because an entry does
    // not end in a NUL.
    if (print) std::fprintf(stderr, count == 0 ? "%.*s" : "|%.*s", static_cast<int>(entry.size()), entry.data());
    ++count;
    return true;
  });
  return count;
}

void append_text(std::optional<std::string>& slot, std::string_view text, std::string_view separator) {
  if (!slot) {
    slot.emplace(text);
    return;
  }
  slot->reserve(slot->size() + separator.size() + text.size());
  slot->append(separator);
  slot->append(text);
}

std::size_t find_nocase(std::string_view haystack, std::string_view needle) noexcept {
  if (needle.empty()) return 0;
  if (needle.size() > haystack.size()) return std::string_view::npos;
  const std::string_view rest = needle.substr(1);
  // The size check above keeps this from wrapping: 5 bytes searched for 3 give 2, so starts 0 to 2
  // are tried.
  const std::size_t last = haystack.size() - needle.size();  // last possible start
  const char first = ascii_lower(needle[0]);
  if (first >= 'a' && first <= 'z') {
    // For a letter, setting bit 0x20 maps exactly its two cases onto the
    // lower one: one comparison per haystack byte.
    for (std::size_t i = 0; i <= last; ++i)
      if ((haystack[i] | 0x20) == first && equals_nocase(haystack.substr(i + 1, rest.size()), rest)) return i;
  } else {
    // Other bytes are compared exactly, as setting 0x20 would turn '@' into a backquote.
    for (std::size_t i = 0; i <= last; ++i)
      if (haystack[i] == first && equals_nocase(haystack.substr(i + 1, rest.size()), rest)) return i;
  }
  return std::string_view::npos;
}

std::string_view up_to_nul(std::string_view bytes) noexcept {
  // An empty view may hold a null pointer, which memchr must not be given.
  const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), '\0', bytes.size());
  return nul ? bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data())) : bytes;
}

}  // namespace qm
