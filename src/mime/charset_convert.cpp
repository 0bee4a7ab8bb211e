// Conversion of attachment names into UTF-8 with iconv. A converter is
// opened only for a charset outside the common ASCII-compatible ones or for
// a name with bytes outside printable ASCII, so an ordinary name costs a
// few comparisons. The charset name comes from the message: only a plain
// name (letters, digits and . _ : + -) is handed to iconv, so no suffix such
// as //IGNORE can change how the conversion works.
#include "mime/charset_convert.h"

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "util/strings.h"

namespace qm {

namespace {

constexpr std::size_t kCharsetNameWidth = 40;

constexpr std::string_view kPrintableAscii =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

// Byte patterns that a charset which writes ASCII with zero bytes turns into
// the single letter x: UTF-16 in both byte orders, UTF-32 in both.
constexpr std::string_view kWideProbes[] = {std::string_view("\0x", 2), std::string_view("x\0", 2),
                                            std::string_view("\0\0\0x", 4), std::string_view("x\0\0\0", 4)};

bool is_charset_name_byte(char c) noexcept {
  return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == ':' || c == '+';
}

bool is_plain_charset_name(std::string_view charset) noexcept {
  if (charset.empty() || charset.size() > kCharsetNameWidth) return false;
  for (char c : charset)
    if (!is_charset_name_byte(c)) return false;
  return true;
}

bool is_printable_ascii(std::string_view bytes) noexcept {
  for (char c : bytes)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Charsets in which every byte stands for what it means in UTF-8 as long as
// it is ASCII, and any byte sequence is taken as the readers take it.
bool is_utf8_or_ascii(std::string_view charset) noexcept {
  return equals_nocase(charset, "utf-8") || equals_nocase(charset, "utf8") || equals_nocase(charset, "us-ascii");
}

// Common single-byte charsets that keep ASCII as it is.
bool keeps_ascii(std::string_view charset) noexcept {
  return starts_with_nocase(charset, "iso-8859-") || starts_with_nocase(charset, "iso8859-") ||
         starts_with_nocase(charset, "windows-125") || starts_with_nocase(charset, "cp125");
}

// One iconv converter into UTF-8, closed with the object.
class Converter {
 public:
  explicit Converter(std::string_view charset) noexcept {
    std::array<char, kCharsetNameWidth + 1> name{};
    std::memcpy(name.data(), charset.data(), charset.size());
    cd_ = iconv_open("UTF-8", name.data());
  }
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const noexcept { return cd_ != failed(); }

  // Converts the whole of `in` (at most one name long) into `out`; none when
  // a byte does not convert, the input ends inside a character, or the
  // output does not fit.
  std::optional<std::size_t> run(std::string_view in, char* out, std::size_t room) noexcept {
    std::array<char, Text512::kCapacity + 1> input{};
    if (in.size() > input.size()) return std::nullopt;
    std::memcpy(input.data(), in.data(), in.size());
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    char* in_at = input.data();
    std::size_t in_left = in.size();
    char* out_at = out;
    std::size_t out_left = room;
    const std::size_t failure = static_cast<std::size_t>(-1);
    if (iconv(cd_, &in_at, &in_left, &out_at, &out_left) == failure || in_left != 0) return std::nullopt;
    if (iconv(cd_, nullptr, nullptr, &out_at, &out_left) == failure) return std::nullopt;
    return room - out_left;
  }

 private:
  static iconv_t failed() noexcept { return reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }
  iconv_t cd_;
};

// How the charset writes ASCII, told by converting probes.
CharsetKind probe_kind(Converter& converter) noexcept {
  std::array<char, 2 * kPrintableAscii.size()> out{};
  auto n = converter.run(kPrintableAscii, out.data(), out.size());
  if (n && std::string_view(out.data(), *n) == kPrintableAscii) return CharsetKind::ascii;
  for (std::string_view probe : kWideProbes) {
    n = converter.run(probe, out.data(), out.size());
    if (n && std::string_view(out.data(), *n) == "x") return CharsetKind::wide;
  }
  return CharsetKind::other;
}

}  // namespace

Utf8Name convert_to_utf8(std::string_view charset, std::string_view bytes, Utf8Buffer& buffer) noexcept {
  if (!is_plain_charset_name(charset)) return {};
  if (is_utf8_or_ascii(charset)) return {CharsetKind::ascii, true, up_to_nul(bytes)};
  const bool ascii_kept = keeps_ascii(charset);
  if (ascii_kept && is_printable_ascii(bytes)) return {CharsetKind::ascii, true, bytes};

  Converter converter(charset);
  if (!converter.ok()) return {};
  Utf8Name name;
  name.kind = ascii_kept ? CharsetKind::ascii : probe_kind(converter);
  if (auto n = converter.run(bytes, buffer.data(), buffer.size())) {
    name.converted = true;
    name.text = up_to_nul(std::string_view(buffer.data(), *n));
  }
  return name;
}

NameBytes name_bytes(const NameParam& slot) noexcept {
  const std::string_view value = slot.value.view();
  NameBytes bytes;
  bytes.text = value;
  if (slot.extended) {
    const std::size_t first = value.find('\'');
    const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
    if (second == std::string_view::npos) return bytes;
    bytes.prefixed = true;
    bytes.charset = value.substr(0, first);
    bytes.language = value.substr(first + 1, second - first - 1);
    bytes.text = value.substr(second + 1);
  } else if (slot.encoding != 0) {
    // An encoded word may carry a language after an asterisk (=?utf-8*en?Q?...?=).
    const std::string_view charset = slot.charset.view();
    bytes.charset = charset.substr(0, charset.find('*'));
  }
  return bytes;
}

}  // namespace qm
