// Entry names as they are judged (see the header).
#include "policy/entry_name.h"

#include "util/strings.h"

namespace qm {

namespace {

// The length of the bidirectional formatting character (UTF-8) at `i`, or 0:
// U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
std::size_t bidi_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (i + 1 < s.size() && b(i) == 0xD8 && b(i + 1) == 0x9C) return 2;
  // Each three-byte character in the set starts with E2, so the two bytes after it decide; a
  // sequence cut off by the end of the name counts as none.
  if (i + 2 >= s.size() || b(i) != 0xE2) return 0;
  // U+202E is E2 80 AE and gives 0x80AE here.
  const unsigned c = static_cast<unsigned>(b(i + 1)) << 8 | b(i + 2);
  if (c == 0x808E || c == 0x808F || (c >= 0x80AA && c <= 0x80AE) || (c >= 0x81A6 && c <= 0x81A9)) return 3;
  return 0;
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
  // The size test comes first, since the subtraction would wrap for a name shorter than the
  // suffix.
  return s.size() >= suffix.size() && equals_nocase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

std::string_view without_windows_suffixes(std::string_view name) noexcept {
  constexpr std::string_view kStream = "::$DATA";
  // Removing one kind of ending can expose the other, so passes repeat until one removes nothing:
  // "a.exe::$DATA. " loses its blank and dot first, the stream suffix in the second pass. A name
  // of dots alone ends up empty.
  for (bool changed = true; changed;) {
    changed = false;
    if (ends_with_nocase(name, kStream)) {
      name.remove_suffix(kStream.size());
      changed = true;
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
      name.remove_suffix(1);
      changed = true;
    }
  }
  return name;
}

std::string judged_entry_name(std::string_view name, std::size_t max_bytes) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F) {
      ++i;
      continue;
    }
    if (const std::size_t n = bidi_at(name, i)) {
      i += n;
      continue;
    }
    out.push_back(name[i++]);
  }
  // Runs after the dropping loop, because a control byte at the very end would otherwise shield
  // the dots before it. The result is a prefix of `out`, so its size is enough.
  out.resize(windows_saved_name(out).size());
  if (out.size() > max_bytes) out.erase(0, out.size() - max_bytes);
  return out;
}

}  // namespace qm
