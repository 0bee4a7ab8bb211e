// Hexadecimal escapes and base64: the % escapes of RFC 2231 values, the =
// escapes of Q encoded words, and standard base64 (RFC 4648 alphabet).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

constexpr bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Value of up to two hexadecimal digits; stops at the first non-digit.
std::uint8_t hex_pair_value(const char* two) noexcept;

// Replaces escape + two hex digits by the byte they give (a zero byte gives
// nothing), drops escape + one other character, and with `underscores` turns
// '_' into a space. Writes the result to `dest` (which may be text.data():
// the result is never longer) and returns its length. No terminator is added.
std::size_t decode_escapes(std::string_view text, char escape, bool underscores, char* dest) noexcept;

// Decodes base64 group by group into `dest`, which must hold text.size()/4*3
// bytes. Returns the number of bytes written; 0 when the length is 0 or not a
// multiple of 4. At the first group with a byte outside the alphabet it stops
// and returns 0; the groups before it have been written all the same.
std::size_t base64_decode(std::string_view text, std::uint8_t* dest) noexcept;

// Like base64_decode, but returns the number of bytes written before a bad
// group too (what an encoded word contributes).
std::size_t base64_decode_prefix(std::string_view text, std::uint8_t* dest) noexcept;

// Number of characters base64_encode writes for `len` bytes (no terminator).
constexpr std::size_t base64_encoded_size(std::size_t len) noexcept { return (len + 2) / 3 * 4; }

// Standard base64 with '=' padding and no line breaks; writes
// base64_encoded_size(len) characters and a terminating zero.
void base64_encode(const std::uint8_t* src, std::size_t len, char* dest) noexcept;

}  // namespace qm
