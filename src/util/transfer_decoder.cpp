// Streaming transfer decoding (see the header). Base64 takes every character
// of its alphabet wherever it stands and skips every other byte, as mail
// readers do; a '=' ends the group being read, so bodies made of several
// padded pieces decode as readers decode them.
#include "util/transfer_decoder.h"

#include <array>
#include <bit>
#include <cstring>

namespace qm {

namespace {

// One base64 value into the open group (`size` values so far); a full group
// of four goes out as three bytes. Returns the output position.
inline std::uint8_t* add_base64_value(std::uint32_t& group, int& size, std::uint32_t v, std::uint8_t* o) noexcept {
  group = group << 6 | v;
  if (++size < 4) return o;
  o[0] = static_cast<std::uint8_t>(group >> 16);
  o[1] = static_cast<std::uint8_t>(group >> 8);
  o[2] = static_cast<std::uint8_t>(group);
  group = 0;
  size = 0;
  return o + 3;
}

// Padding ends the open group: the whole bytes it holds go out.
inline std::uint8_t* end_base64_group(std::uint32_t& group, int& size, std::uint8_t* o) noexcept {
  if (size >= 2) *o++ = static_cast<std::uint8_t>(group >> (size == 2 ? 4 : 10));
  if (size == 3) *o++ = static_cast<std::uint8_t>(group >> 2);
  group = 0;
  size = 0;
  return o;
}

constexpr std::array<std::int8_t, 256> kBase64Index = [] {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 26; ++i) {
    t[static_cast<std::size_t>('A' + i)] = static_cast<std::int8_t>(i);
    t[static_cast<std::size_t>('a' + i)] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t[static_cast<std::size_t>('0' + i)] = static_cast<std::int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['='] = -2;
  return t;
}();

// For whole groups: each character's bits already in their place in the
// three output bytes (little end first), so a group is four look-ups and
// three ors; a character outside the alphabet sets bit 24 or above.
constexpr std::uint32_t kBad = 0x01FFFFFF;
struct GroupTables {
  std::array<std::uint32_t, 256> d0, d1, d2, d3;
};
constexpr GroupTables kGroup = [] {
  GroupTables t{};
  for (std::size_t c = 0; c < 256; ++c) {
    const int v = kBase64Index[c];
    if (v < 0) {
      t.d0[c] = t.d1[c] = t.d2[c] = t.d3[c] = kBad;
      continue;
    }
    const auto u = static_cast<std::uint32_t>(v);
    t.d0[c] = u << 2;
    t.d1[c] = (u >> 4) | ((u & 15) << 12);
    t.d2[c] = ((u >> 2) << 8) | ((u & 3) << 22);
    t.d3[c] = u << 16;
  }
  return t;
}();

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int uu_value(char c) noexcept { return (static_cast<unsigned char>(c) - 0x20) & 0x3F; }

// quoted-printable escape states
enum : int {
  kNoEscape = 0,
  kAfterEquals = 1,
  kAfterDigit = 2,
  kAfterPadding = 3,  // '=' and spaces or tabs: a soft line break may follow
  kAfterCr = 4,       // '=' CR: its LF belongs to the soft line break
};

}  // namespace

void TransferDecoder::start(TransferCoding coding) noexcept {
  *this = TransferDecoder{};
  coding_ = coding;
}

std::size_t TransferDecoder::feed(std::string_view piece, bool line_start, std::uint8_t* out) noexcept {
  switch (coding_) {
    case TransferCoding::base64: return feed_base64(piece, out);
    case TransferCoding::quoted_printable: return feed_quoted_printable(piece, out);
    case TransferCoding::uuencode: return feed_uuencode(piece, line_start, out);
    case TransferCoding::raw: break;
  }
  for (std::size_t i = 0; i < piece.size(); ++i) out[i] = static_cast<std::uint8_t>(piece[i]);
  return piece.size();
}

std::size_t TransferDecoder::feed_base64(std::string_view piece, std::uint8_t* out) noexcept {
  std::uint8_t* o = out;
  std::uint32_t group = group_;
  int size = group_size_;
  const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
  const auto* const end = p + piece.size();
  while (p < end) {
    // Whole groups of four alphabet characters, the common case.
    if (size == 0) {
      while (end - p >= 4) {
        const std::uint32_t v = kGroup.d0[p[0]] | kGroup.d1[p[1]] | kGroup.d2[p[2]] | kGroup.d3[p[3]];
        if (v > 0xFFFFFF) break;
        o[0] = static_cast<std::uint8_t>(v);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v >> 16);
        o += 3;
        p += 4;
      }
      if (p == end) break;
    }
    const int v = kBase64Index[*p++];
    if (v == -1) continue;  // white space, line ends, anything outside the alphabet
    if (v == -2) {          // padding: the group ends here
      o = end_base64_group(group, size, o);
      continue;
    }
    o = add_base64_value(group, size, static_cast<std::uint32_t>(v), o);
  }
  group_ = group;
  group_size_ = size;
  return static_cast<std::size_t>(o - out);
}

std::size_t TransferDecoder::finish(std::uint8_t* out) noexcept {
  std::size_t n = 0;
  if (coding_ == TransferCoding::base64 && group_size_ >= 2) {
    out[n++] = static_cast<std::uint8_t>(group_ >> (group_size_ == 2 ? 4 : 10));
    if (group_size_ == 3) out[n++] = static_cast<std::uint8_t>(group_ >> 2);
  }
  group_ = 0;
  group_size_ = 0;
  return n;
}

std::size_t TransferDecoder::feed_quoted_printable(std::string_view piece, std::uint8_t* out) noexcept {
  std::uint8_t* o = out;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (escape_ == kNoEscape) {
      // The bytes up to the next '=' stand for themselves: copied at once.
      const void* eq = std::memchr(piece.data() + i, '=', piece.size() - i);
      const std::size_t run =
          (eq ? static_cast<std::size_t>(static_cast<const char*>(eq) - piece.data()) : piece.size()) - i;
      std::memcpy(o, piece.data() + i, run);
      o += run;
      i += run;
      if (i == piece.size()) break;
    }
    const char c = piece[i];
    switch (escape_) {
      case kNoEscape:
        if (c == '=') {
          escape_ = kAfterEquals;
        } else {
          *o++ = static_cast<std::uint8_t>(c);
        }
        continue;
      case kAfterEquals:
        if (hex_value(c) >= 0) {
          escape_digit_ = c;
          escape_ = kAfterDigit;
        } else if (c == '\r') {
          escape_ = kAfterCr;
        } else if (c == '\n') {
          escape_ = kNoEscape;
        } else if (c == ' ' || c == '\t') {
          escape_ = kAfterPadding;
        } else {
          // Not an escape: readers keep the bytes as they are.
          *o++ = '=';
          escape_ = kNoEscape;
          if (c == '=') {
            escape_ = kAfterEquals;
          } else {
            *o++ = static_cast<std::uint8_t>(c);
          }
        }
        continue;
      case kAfterDigit:
        escape_ = kNoEscape;
        if (hex_value(c) >= 0) {
          *o++ = static_cast<std::uint8_t>(hex_value(escape_digit_) << 4 | hex_value(c));
        } else {
          *o++ = '=';
          *o++ = static_cast<std::uint8_t>(escape_digit_);
          if (c == '=') {
            escape_ = kAfterEquals;
          } else {
            *o++ = static_cast<std::uint8_t>(c);
          }
        }
        continue;
      case kAfterPadding:
        if (c == ' ' || c == '\t') continue;
        if (c == '\r') {
          escape_ = kAfterCr;
        } else if (c == '\n') {
          escape_ = kNoEscape;
        } else {
          escape_ = kNoEscape;
          *o++ = static_cast<std::uint8_t>(c);
        }
        continue;
      case kAfterCr:
        escape_ = kNoEscape;
        if (c == '\n') continue;
        if (c == '=') {
          escape_ = kAfterEquals;
        } else {
          *o++ = static_cast<std::uint8_t>(c);
        }
        continue;
      default: escape_ = kNoEscape; continue;
    }
  }
  return static_cast<std::size_t>(o - out);
}

std::size_t TransferDecoder::feed_uuencode(std::string_view piece, bool line_start, std::uint8_t* out) noexcept {
  std::size_t i = 0;
  if (line_start) {
    if (piece.empty() || piece[0] == '\r' || piece[0] == '\n') {
      line_left_ = 0;
      return 0;
    }
    line_left_ = uu_value(piece[0]);
    group_ = 0;
    group_size_ = 0;
    i = 1;
  }
  std::uint8_t* o = out;
  for (; i < piece.size() && line_left_ > 0; ++i) {
    const char c = piece[i];
    if (c == '\r' || c == '\n') break;
    group_ = group_ << 6 | static_cast<std::uint32_t>(uu_value(c));
    if (++group_size_ == 4) {
      const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(group_ >> 16), static_cast<std::uint8_t>(group_ >> 8),
                                     static_cast<std::uint8_t>(group_)};
      for (int k = 0; k < 3 && line_left_ > 0; ++k, --line_left_) *o++ = bytes[k];
      group_ = 0;
      group_size_ = 0;
    }
  }
  return static_cast<std::size_t>(o - out);
}

namespace {

constexpr std::uint8_t kOutside = 0x80;
constexpr std::array<std::uint8_t, 256> kBase64Value = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    const int v = kBase64Index[c];
    t[c] = v >= 0 ? static_cast<std::uint8_t>(v) : v == -2 ? kBase64Padding : kOutside;
  }
  return t;
}();

}  // namespace

std::size_t base64_values(std::span<const std::uint8_t> text, std::uint8_t* out) noexcept {
  std::size_t count = 0;
  for (const std::uint8_t c : text) {
    const std::uint8_t v = kBase64Value[c];
    out[count] = v;
    count += v != kOutside ? 1 : 0;
  }
  return count;
}

std::size_t decode_base64_values(std::span<const std::uint8_t> values, std::uint8_t* out) noexcept {
  std::uint8_t* o = out;
  std::uint32_t group = 0;
  int size = 0;
  const std::uint8_t* p = values.data();
  const std::uint8_t* const end = p + values.size();
  while (p < end) {
    if (size == 0) {
      if constexpr (std::endian::native == std::endian::little) {
        // Two groups at a time: the eight values of one load joined in
        // pairs, then in fours, and the six bytes stored at once (two more
        // are written over after them).
        for (; end - p >= 8; p += 8, o += 6) {
          std::uint64_t w;
          std::memcpy(&w, p, 8);
          if ((w & 0x4040404040404040) != 0) break;
          const std::uint64_t pairs = (w & 0x003F003F003F003F) << 6 | ((w >> 8) & 0x003F003F003F003F);
          const std::uint64_t fours = (pairs & 0x0000FFFF0000FFFF) << 12 | ((pairs >> 16) & 0x0000FFFF0000FFFF);
          const std::uint64_t both = ((fours & 0xFFFFFFFF) << 24 | fours >> 32) << 16;
          const std::uint64_t bytes = __builtin_bswap64(both);
          std::memcpy(o, &bytes, 8);
        }
      }
      for (; end - p >= 4; p += 4, o += 3) {
        const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
        if (((a | b | c | d) & kBase64Padding) != 0) break;
        const std::uint32_t v = a << 18 | b << 12 | c << 6 | d;
        o[0] = static_cast<std::uint8_t>(v >> 16);
        o[1] = static_cast<std::uint8_t>(v >> 8);
        o[2] = static_cast<std::uint8_t>(v);
      }
      if (p == end) break;
    }
    const std::uint8_t v = *p++;
    if (v == kBase64Padding) {
      o = end_base64_group(group, size, o);
      continue;
    }
    o = add_base64_value(group, size, v, o);
  }
  if (size >= 2) {
    *o++ = static_cast<std::uint8_t>(group >> (size == 2 ? 4 : 10));
    if (size == 3) *o++ = static_cast<std::uint8_t>(group >> 2);
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace qm
