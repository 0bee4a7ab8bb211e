// Encoded-word decoding of parameter values. One walk over the text: plain
// text is copied, each "=?charset?Q?...?=" or "=?charset?B?...?=" is replaced
// by its decoded bytes, and the charset and letter of the words are recorded
// in the slot so the name can later be written back the same way.
#include "mime/encoded_words.h"

#include <cstdint>
#include <cstring>

#include "util/codecs.h"
#include "util/strings.h"

namespace qm {

namespace {

enum class WordState { outside, charset, letter };

constexpr bool is_space_or_tab(char c) noexcept { return c == ' ' || c == '\t'; }

// Does an encoded word open at `i`? Either "=?" or a single '?', followed by
// at least one byte other than '?'. Returns where the charset starts, or 0.
std::size_t charset_start(std::string_view text, std::size_t i) noexcept {
  const std::size_t n = text.size();
  if (text[i] == '=' && i + 2 < n && text[i + 1] == '?' && text[i + 2] != '?') return i + 2;
  if (text[i] == '?' && i + 1 < n && text[i + 1] != '?') return i + 1;
  return 0;
}

// Decodes the text of one word into `dest` and returns the number of bytes.
// B text contributes the groups before the first bad one, up to its first
// zero byte: a zero would end the name anyway.
std::size_t decode_word_text(std::string_view encoded, char letter, char* dest) noexcept {
  if (letter == 'Q') return decode_escapes(encoded, '=', true, dest);
  auto* bytes = reinterpret_cast<std::uint8_t*>(dest);
  std::size_t n = base64_decode_prefix(encoded, bytes);
  const void* zero = n ? std::memchr(dest, '\0', n) : nullptr;
  return zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - dest) : n;
}

}  // namespace

bool decode_encoded_words(std::string_view text, NameParam& slot, char* out, std::size_t& out_len) noexcept {
  out_len = 0;
  const std::size_t n = text.size();
  if (n == 0) return false;

  // The output never overtakes the input position (a word is longer than
  // what it decodes to plus the one space after it), so `out` may be the
  // text's own storage.
  std::size_t len = 0;
  WordState state = WordState::outside;
  bool found = false;
  std::size_t i = 0;
  while (i < n) {
    if (state != WordState::outside && text[i] == ' ') return false;

    if (state == WordState::outside) {
      std::size_t start = charset_start(text, i);
      if (start == 0) {
        out[len++] = text[i];
        i += 1;
        continue;
      }
      std::size_t end = text.find('?', start);
      if (end == std::string_view::npos) end = n;
      const std::string_view charset = text.substr(start, end - start);
      // Words in different charsets: readers convert each from its own, so
      // the joined bytes cannot be judged in one of them.
      if (slot.encoding != 0 && !equals_nocase(slot.charset.view(), charset)) slot.mixed_charsets = 1;
      slot.charset.assign(charset);
      found = true;
      state = WordState::charset;
      i += 2;
    } else if (state == WordState::charset) {
      if (text[i] == '?') state = WordState::letter;
      i += 1;
    } else {
      if (i + 1 >= n || text[i + 1] != '?') return false;
      char letter = text[i] == 'q' ? 'Q' : text[i] == 'b' ? 'B' : text[i];
      if (letter != 'Q' && letter != 'B') return false;
      std::size_t begin = i + 2;
      std::size_t close = text.find("?=", begin);
      if (close == std::string_view::npos) return false;

      len += decode_word_text(text.substr(begin, close - begin), letter, out + len);
      slot.encoding = letter;

      // White space between two words goes; white space between a word and
      // anything else (the end included) becomes one space.
      i = close + 2;
      std::size_t after_blanks = i;
      while (after_blanks < n && is_space_or_tab(text[after_blanks])) ++after_blanks;
      bool word_follows = after_blanks + 1 < n && text[after_blanks] == '=' && text[after_blanks + 1] == '?';
      if (after_blanks > i && !word_follows) out[len++] = ' ';
      i = after_blanks;
      state = WordState::outside;
    }
  }

  // A word cut short by the end of the text contributes nothing; the text
  // fails only when nothing in it opened a word.
  if (!found) return false;
  out_len = len;
  return true;
}

}  // namespace qm
