// Streaming transfer decoding (see the header). Base64 takes every character
// of its alphabet wherever it stands and skips every other byte, as mail
// readers do; a '=' ends the group being read, so bodies made of several
// padded pieces decode as readers decode them.
#include "util/transfer_decoder.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// The values of a block of 32 characters, each turned into its value by
// the roll its high nibble (and '/') gives, packed into 24 bytes and written
// at `o` (32 bytes).
[[gnu::target("avx2"), gnu::always_inline]] inline void put_block_avx2(__m256i in, __m256i hi_nibbles,
                                                                       std::uint8_t* o) noexcept {
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i pack_bytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                                              9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i roll =
      _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, _mm256_set1_epi8(0x2F)), hi_nibbles));
  in = _mm256_add_epi8(in, roll);
  in = _mm256_maddubs_epi16(in, _mm256_set1_epi32(0x01400140));
  in = _mm256_madd_epi16(in, _mm256_set1_epi32(0x00011000));
  in = _mm256_shuffle_epi8(in, pack_bytes);
  in = _mm256_permutevar8x32_epi32(in, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), in);
}

// Whole groups 32 characters at a time, where the processor has AVX2: each
// character is checked and turned into its value by two look-ups on its
// nibbles, the values packed into 24 bytes. A block that holds a character
// outside the alphabet gives the whole groups before it, and the caller
// reads on from there (line ends and white space between whole groups are
// stepped over here). Writes up to 8 bytes past what it returns; the
// caller's room for 3/4 of the text and 2 bytes more covers that while 32
// characters are left.
[[gnu::target("avx2")]] const unsigned char* base64_blocks_avx2(const unsigned char* p, const unsigned char* end,
                                                                std::uint8_t*& out) noexcept {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15,
                       0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i mask_2f = _mm256_set1_epi8(0x2F);
  std::uint8_t* o = out;
  while (end - p >= 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(in, 4), mask_2f);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, _mm256_and_si256(in, mask_2f));
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i bad = _mm256_and_si256(lo, hi);  // non-zero where a character is outside the alphabet
    put_block_avx2(in, hi_nibbles, o);
    if (_mm256_testz_si256(bad, bad)) {
      o += 24;
      p += 32;
      continue;
    }
    // The whole groups before the first character outside the alphabet.
    const auto good = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bad, _mm256_setzero_si256())));
    const int first_bad = std::countr_one(good);
    const int groups = first_bad / 4;
    o += 3 * groups;
    p += 4 * groups;
    // A line end or white space between whole groups is stepped over here;
    // anything else (padding, a group cut) is left to the caller.
    if (first_bad != 4 * groups) break;
    const unsigned char* q = p;
    while (q < end && kBase64Index[*q] == -1) ++q;
    if (q == p) break;
    p = q;
  }
  out = o;
  return p;
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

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
#if defined(__x86_64__)
      if (kHasAvx2 && end - p >= 32) p = base64_blocks_avx2(p, end, o);
#endif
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

}  // namespace qm
