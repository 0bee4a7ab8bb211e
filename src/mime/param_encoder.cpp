// Writes a name slot back as one header parameter, in the form the name
// arrived in. A rewritten name has been decoded from escapes and encoded
// words, so it may hold any byte; every byte that goes out as itself is
// checked so that a name can never start a header line of its own, end a
// quoted string early or add a parameter. Such a name fails, and the caller
// writes its generic name instead.
#include "mime/param_encoder.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "util/codecs.h"
#include "util/strings.h"

namespace qm {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Form 2 sections close once they hold more than this many characters.
constexpr long kSectionFull = 50;

constexpr bool is_line_break(char c) noexcept { return c == '\r' || c == '\n'; }

// A byte that may stand as itself inside a double-quoted value. A mail
// reader takes a backslash there for the start of a quoted pair and drops
// it, so "virus.ex\e" would reach the user as virus.exe while the filter
// judged the extension ex\e: a name with a backslash is not written quoted.
constexpr bool is_quotable(char c) noexcept { return !is_line_break(c) && c != '"' && c != '\\'; }

// A byte that may stand in a charset written between "=?" and "?": nothing
// that could end the encoded word, the quoted string or the header line.
constexpr bool is_charset_byte(char c) noexcept {
  return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
}

// A byte that may stand unescaped and unquoted in an extended value: the
// charset and language prefix, or a whole value without that prefix.
constexpr bool is_bare_token_byte(char c) noexcept {
  return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == '\'';
}

// A byte that a Q word carries as itself. The word stands between double
// quotes, so a backslash is escaped (=5C) like the quote itself.
constexpr bool is_q_literal(char c) noexcept { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '!' || c == ':'; }

// Appends `prefix` followed by two uppercase hexadecimal digits of `c`.
bool append_hex_escape(Text512& out, char prefix, char c) noexcept {
  auto byte = static_cast<unsigned char>(c);
  const char escape[3] = {prefix, kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
  return out.append(std::string_view(escape, 3));
}

bool append_char(Text512& out, char c) noexcept { return out.append(std::string_view(&c, 1)); }

bool append_number(Text512& out, unsigned n) noexcept {
  std::array<char, 12> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc{}) return false;
  return out.append(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
}

// Whether a value written as itself would hold the start of an encoded
// word: a reader decodes "=?utf-8?Q?x.exe?=" between quotes as well, so the
// name it shows would not be the one judged.
bool opens_encoded_word(std::string_view value) noexcept { return value.find("=?") != std::string_view::npos; }

// The bytes a plain value is looked at for: those that may not stand
// between quotes, and the '=' that may open an encoded word.
constexpr std::array<bool, 256> kPlainLook = [] {
  std::array<bool, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = !is_quotable(static_cast<char>(c)) || c == '=';
  return t;
}();

// "name=\"value\"": the value goes out unchanged between the quotes.
bool encode_plain(std::string_view value, std::string_view param_name, Text512& out) noexcept {
  if (!plain_value_writable(value, param_name.size())) return false;
  // It fits (checked above): written in one go.
  std::array<char, Text512::kCapacity> text;
  std::size_t n = 0;
  const auto put = [&](std::string_view bytes) {
    std::memcpy(text.data() + n, bytes.data(), bytes.size());
    n += bytes.size();
  };
  put(param_name);
  put("=\"");
  put(value);
  put("\"");
  out.assign({text.data(), n});
  return out.size() == n;
}

// "name=\"=?charset?X?text?=\"": the whole value as one encoded word. A slot
// without a decoded word (no letter) is written as a Q word.
bool encode_word(const NameParam& slot, std::string_view param_name, Text512& out) noexcept {
  std::string_view value = slot.value.view();
  std::string_view charset = slot.charset.view();
  const bool base64 = slot.encoding == 'B';
  for (char c : charset)
    if (!is_charset_byte(c)) return false;

  // Worst case of the encoded text, tested before anything is encoded.
  std::size_t worst = base64 ? 4 * (value.size() / 3) + 4 : 3 * value.size();
  if (param_name.size() + charset.size() + worst >= 501) return false;

  bool whole = out.append(param_name) && out.append("=\"=?") && out.append(charset) && out.append("?") &&
               append_char(out, base64 ? 'B' : 'Q') && out.append("?");
  if (base64) {
    std::array<char, base64_encoded_size(Text512::kCapacity) + 1> encoded{};
    base64_encode(reinterpret_cast<const std::uint8_t*>(value.data()), value.size(), encoded.data());
    whole = whole && out.append(std::string_view(encoded.data(), base64_encoded_size(value.size())));
  } else {
    for (char c : value) {
      if (!whole) break;
      if (is_q_literal(c))
        whole = append_char(out, c);
      else if (c == ' ')
        whole = append_char(out, '_');
      else
        whole = append_hex_escape(out, '=', c);
    }
  }
  whole = whole && out.append("?=\"");
  return whole;
}

// Numbered sections "name*0*=..." (extended: charset'language' prefix, then
// % escapes for everything but letters and digits) or "name*0=\"...\""
// (every byte as itself, each section quoted). A section closes once it
// holds more than 50 characters; a budget keeps the whole text inside the
// field.
bool encode_sections(const NameParam& slot, std::string_view param_name, Text512& out) noexcept {
  std::string_view value = slot.value.view();
  const bool extended = slot.extended != 0;
  if (!extended && opens_encoded_word(value)) return false;
  const auto name_len = static_cast<long>(param_name.size());
  long budget = 508 - name_len;
  long count = 0;
  unsigned section = 0;
  int prefix_apostrophes = 0;  // apostrophes written as themselves; the prefix ends at the second

  bool whole = out.append(param_name) && out.append(extended ? "*0*=" : "*0=\"");
  for (std::size_t i = 0; i < value.size() && whole; ++i) {
    const char c = value[i];
    if (i > 0 && count > kSectionFull) {
      ++section;
      whole = out.append(extended ? ";\n" : "\";\n") && out.append(param_name) && out.append("*") &&
              append_number(out, section) && out.append(extended ? "*=" : "=\"");
      budget -= name_len + 10;
      if (budget <= 1) return false;
      count = 0;
    }

    long cost = 1;
    if (!extended) {
      if (!is_quotable(c)) return false;
      whole = whole && append_char(out, c);
    } else if (prefix_apostrophes < 2) {
      if (!is_bare_token_byte(c)) return false;
      if (c == '\'') ++prefix_apostrophes;
      whole = whole && append_char(out, c);
    } else if (is_ascii_alnum(c)) {
      whole = whole && append_char(out, c);
    } else {
      whole = whole && append_hex_escape(out, '%', c);
      cost = 3;
    }
    budget -= cost;
    if (budget <= 1) return false;
    count += cost;
  }

  if (!extended) {
    whole = whole && out.append("\"");
    budget -= 1;
    if (budget <= 1) return false;
  }
  return whole;
}

}  // namespace

bool plain_value_writable(std::string_view value, std::size_t param_size) noexcept {
  if (value.size() + param_size + 3 > Text512::kCapacity) return false;
  // Most names hold none of the bytes looked at.
  if (!holds_any<'"', '\\', '\r', '\n', '='>(value)) return true;
  // No byte that may not be quoted, and no '=' followed by '?'.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (!kPlainLook[static_cast<unsigned char>(c)]) continue;
    if (c != '=' || (i + 1 < value.size() && value[i + 1] == '?')) return false;
  }
  return true;
}

bool encode_name_param(const NameParam& slot, std::string_view param_name, Text512& out) noexcept {
  if (slot.value.empty()) return false;
  out.clear();
  switch (slot.form) {
    case NameForm::plain: return encode_plain(slot.value.view(), param_name, out);
    case NameForm::encoded_words: return encode_word(slot, param_name, out);
    case NameForm::continuation: return encode_sections(slot, param_name, out);
  }
  return false;
}

}  // namespace qm
