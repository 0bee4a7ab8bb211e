/*
 * Turns escaped or base64 text into bytes, and bytes into base64, in buffers the caller supplies
 * and must size, since no function here is told how much room there is. One alphabet serves both
 * directions: the encoder indexes it, and the decoder uses a reverse table built from it at
 * compile time. Both base64 decoders check the length, then share one group loop and differ only
 * in what they report after a bad group.
 */
#include "util/codecs.h"

#include <array>

namespace qm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Index of each byte in the alphabet; -1 for every other byte, '=' included.
constexpr std::array<std::int8_t, 256> make_index() {
  std::array<std::int8_t, 256> t{};
  // Zero is the value of 'A', so unused entries need a negative mark.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kIndex = make_index();

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes groups until the end or a bad group; `ok` tells which ended it.
// A full group takes one lookup per character and one test for all four;
// a group with pad characters takes the general path.
std::size_t decode_groups(std::string_view text, std::uint8_t* dest, bool& ok) noexcept {
  ok = true;
  std::size_t out = 0;
  const auto* c = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g, c += 4) {
    const int a = kIndex[c[0]], b = kIndex[c[1]], d2 = kIndex[c[2]], d3 = kIndex[c[3]];
    // -1 has its sign bit set, so a single bad character makes the whole OR negative.
    if ((a | b | d2 | d3) >= 0) {
      // "TWFu" gives 19, 22, 5, 46, which join to 0x4D616E, the bytes "Man".
      const unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(d2) << 6) | unsigned(d3);
      dest[out] = static_cast<std::uint8_t>(v >> 16);
      dest[out + 1] = static_cast<std::uint8_t>(v >> 8);
      dest[out + 2] = static_cast<std::uint8_t>(v);
      out += 3;
      continue;
    }
    // Pad characters in the third and fourth places shorten the group; any
    // other byte outside the alphabet where data is expected ends decoding.
    const int k = 3 - (c[2] == '=') - (c[3] == '=');
    int idx[4];
    // k bytes need k + 1 characters, so "AB=C" fails at its '='.
    for (int j = 0; j <= k; ++j) {
      idx[j] = kIndex[c[j]];
      if (idx[j] < 0) {
        ok = false;
        return out;
      }
    }
    // "TQ==" has k = 1: 19 << 2 | 16 >> 4 is 77, 'M'. The low bits left over are ignored.
    for (int j = 0; j < k; ++j)
      dest[out++] = static_cast<std::uint8_t>(((idx[j] << (2 + 2 * j)) | (idx[j + 1] >> (4 - 2 * j))) & 0xFF);
  }
  return out;
}

}  // namespace

std::uint8_t hex_pair_value(const char* two) noexcept {
  unsigned value = 0;
  for (int i = 0; i < 2; ++i) {
    int d = hex_digit(two[i]);
    if (d < 0) break;
    value = ((value << 4) | static_cast<unsigned>(d)) & 0xFFu;
  }
  return static_cast<std::uint8_t>(value);
}

std::size_t decode_escapes(std::string_view text, char escape, bool underscores, char* dest) noexcept {
  const std::size_t n = text.size();
  std::size_t out = 0;
  std::size_t i = 0;
  // Writing in place works because out never passes i.
  while (i < n) {
    char c = text[i];
    // Only a literal '_' becomes a space; an escaped one, "=5F", stays an underscore.
    if (underscores && c == '_') {
      dest[out++] = ' ';
      i += 1;
    } else if (c == escape && i + 2 < n) {
      if (is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
        std::uint8_t byte = hex_pair_value(text.data() + i + 1);
        if (byte != 0) dest[out++] = static_cast<char>(byte);
        i += 3;
      } else {
        // The dropped character cannot start an escape itself: "%%41" gives "41".
        i += 2;
      }
    } else {
      dest[out++] = c;
      i += 1;
    }
  }
  return out;
}

std::size_t base64_decode(std::string_view text, std::uint8_t* dest) noexcept {
  if (text.empty() || text.size() % 4 != 0) return 0;
  bool ok = true;
  std::size_t n = decode_groups(text, dest, ok);
  return ok ? n : 0;
}

std::size_t base64_decode_prefix(std::string_view text, std::uint8_t* dest) noexcept {
  if (text.empty() || text.size() % 4 != 0) return 0;
  bool ok = true;
  return decode_groups(text, dest, ok);
}

void base64_encode(const std::uint8_t* src, std::size_t len, char* dest) noexcept {
  std::size_t out = 0;
  std::size_t i = 0;
  // Written as i + 3 <= len because len - 3 would wrap for short input.
  for (; i + 3 <= len; i += 3) {
    unsigned v = (unsigned{src[i]} << 16) | (unsigned{src[i + 1]} << 8) | src[i + 2];
    dest[out++] = kAlphabet[(v >> 18) & 63];
    dest[out++] = kAlphabet[(v >> 12) & 63];
    dest[out++] = kAlphabet[(v >> 6) & 63];
    dest[out++] = kAlphabet[v & 63];
  }
  if (len - i == 1) {
    unsigned v = unsigned{src[i]} << 16;
    dest[out++] = kAlphabet[(v >> 18) & 63];
    dest[out++] = kAlphabet[(v >> 12) & 63];
    dest[out++] = '=';
    dest[out++] = '=';
  } else if (len - i == 2) {
    unsigned v = (unsigned{src[i]} << 16) | (unsigned{src[i + 1]} << 8);
    dest[out++] = kAlphabet[(v >> 18) & 63];
    dest[out++] = kAlphabet[(v >> 12) & 63];
    dest[out++] = kAlphabet[(v >> 6) & 63];
    dest[out++] = '=';
  }
  // The terminator needs one byte beyond base64_encoded_size(len), even for empty input.
  dest[out] = '\0';
}

}  // namespace qm
