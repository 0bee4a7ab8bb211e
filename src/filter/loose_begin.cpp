// Loose begin lines and uuencode data lines, read by hand.
#include "filter/loose_begin.h"

#include <cstddef>

#include "util/strings.h"

namespace qm {

namespace {

// Trailing blanks stay, because a space is a uuencode character and is_uu_data_line counts it.
std::string_view without_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool scan_loose_begin(std::string_view line, std::string_view& whole, std::string_view& after_mode) {
  line = without_line_end(line);
  // Seven bytes is the shortest match, "begin x"; testing the size first also keeps line[5] in
  // range.
  if (line.size() < 7 || !starts_with_nocase(line, "begin") || !is_blank(line[5])) return false;
  std::size_t i = 5;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size()) return false;
  const char first = line[i];
  if ((first >= '0' && first <= '9') || first == '+' || first == '-') return false;  // a mode number: not loose
  whole = line.substr(i);
  after_mode = line.substr(0, 0);  // empty, never a null pointer
  std::size_t word = i;
  while (word < line.size() && is_letter(line[word])) ++word;
  // "begin rw a.txt" gives whole "rw a.txt" and after_mode "a.txt"; "begin a.txt" leaves
  // after_mode empty, since the dot ends the word.
  if (word > i && word < line.size() && is_blank(line[word])) {
    while (word < line.size() && is_blank(line[word])) ++word;
    after_mode = line.substr(word);
  }
  return true;
}

bool is_uu_data_line(std::string_view line) {
  line = without_line_end(line);
  if (line.size() < 2) return false;
  // The mask makes both space and backquote zero, which the next line refuses; 'M' (0x4D) gives
  // 45.
  const std::size_t count = static_cast<std::size_t>((line[0] - 0x20) & 0x3F);
  if (count == 0 || count > 45) return false;
  // Each started group of three bytes takes four characters: 45 gives 60, 1 gives 4.
  const std::size_t chars = (count + 2) / 3 * 4;
  if (line.size() - 1 != chars && line.size() - 1 != chars + 1) return false;
  // Bytes from 0x80 up fail whether char is signed or not.
  for (char c : line)
    if (c < 0x20 || c > 0x60) return false;
  return true;
}

}  // namespace qm
