// 7z and RAR archives behind other bytes (see the header).
#include "archive/embedded_archive.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qm {

namespace {

constexpr std::uint8_t kSevenZip[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::uint8_t kRar[] = {'R', 'a', 'r', '!', 0x1A, 0x07};  // then 00 (RAR4) or 01 00 (RAR5)

std::uint32_t crc_of(ByteSpan data, std::size_t from, std::size_t n) noexcept {
  return static_cast<std::uint32_t>(::crc32(0L, data.data() + from, static_cast<uInt>(n)));
}

std::uint32_t le(ByteSpan data, std::size_t at, int bytes) noexcept {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | data[at + static_cast<std::size_t>(i)];
  return v;
}

// A RAR5 variable-length number at `at`: its value and length; 0 length when
// it does not end within 4 bytes (a first header is never that large).
std::size_t vint(ByteSpan data, std::size_t at, std::uint32_t& value) noexcept {
  value = 0;
  for (std::size_t i = 0; i < 4 && at + i < data.size(); ++i) {
    value |= static_cast<std::uint32_t>(data[at + i] & 0x7F) << (7 * i);
    if ((data[at + i] & 0x80) == 0) return i + 1;
  }
  return 0;
}

// The 7z signature header: signature, version (major 0), the CRC of the 20
// bytes of the start header that follow it.
bool seven_zip_at(ByteSpan data, std::size_t at) noexcept {
  if (data.size() - at < 32 || data[at + 6] != 0) return false;
  return le(data, at + 8, 4) == crc_of(data, at + 12, 20);
}

bool rar_at(ByteSpan data, std::size_t at) noexcept {
  const std::size_t left = data.size() - at;
  if (left < 8) return false;
  if (data[at + 6] == 0x00) {
    // RAR4: the main archive header (type 0x73), its CRC16 the low half of
    // the CRC32 of the header after the CRC field.
    const std::size_t h = at + 7;
    if (left < 7 + 7 || data[h + 2] != 0x73) return false;
    const std::size_t size = le(data, h + 5, 2);
    if (size < 7 || size > data.size() - h) return false;
    return le(data, h, 2) == (crc_of(data, h + 2, size - 2) & 0xFFFF);
  }
  if (data[at + 6] != 0x01 || data[at + 7] != 0x00) return false;
  // RAR5: CRC32, header size, then the header, whose type is the main archive header (1).
  const std::size_t h = at + 8;
  if (data.size() - h < 6) return false;
  std::uint32_t size = 0, type = 0;
  const std::size_t size_len = vint(data, h + 4, size);
  if (size_len == 0 || size == 0 || size > data.size() - h - 4 - size_len) return false;
  if (vint(data, h + 4 + size_len, type) == 0 || type != 1) return false;
  return le(data, h, 4) == crc_of(data, h + 4, size_len + size);
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The first place in [from, to) where `sig` begins and `valid` holds, or kNone.
template <class Check>
std::size_t first_signature(ByteSpan data, std::size_t from, std::size_t to, const std::uint8_t* sig, std::size_t n,
                            Check valid) noexcept {
  to = std::min(to, data.size() >= n ? data.size() - n + 1 : 0);
  // The first byte found by memchr, the second compared at once, the rest
  // only then: cheaper than a search for the whole signature, whose first
  // bytes are rare in most files.
  for (std::size_t at = from; at < to;) {
    const void* hit = std::memchr(data.data() + at, sig[0], to - at);
    if (!hit) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    if (data[at + 1] == sig[1] && std::memcmp(data.data() + at, sig, n) == 0 && valid(data, at)) return at;
    ++at;
  }
  return kNone;
}

#if defined(__x86_64__)
// Where the processor has AVX2: the places where either signature's first
// two bytes stand are found 32 at a time, in one pass for both, and each
// is checked in turn; the first whose header checks out is the archive.
[[gnu::target("avx2")]] EmbeddedArchive first_archive_avx2(ByteSpan data, std::size_t from, std::size_t to) noexcept {
  static_assert(sizeof kSevenZip == sizeof kRar);
  constexpr std::size_t n = sizeof kRar;
  to = std::min(to, data.size() >= n ? data.size() - n + 1 : 0);
  const std::uint8_t* d = data.data();
  const __m256i seven0 = _mm256_set1_epi8('7'), seven1 = _mm256_set1_epi8('z');
  const __m256i rar0 = _mm256_set1_epi8('R'), rar1 = _mm256_set1_epi8('a');
  // A place is a candidate when its byte and the next one begin a signature.
  const auto candidate = [&](std::size_t at) {
    return (d[at] == '7' && d[at + 1] == 'z') || (d[at] == 'R' && d[at + 1] == 'a');
  };
  for (std::size_t at = from; at < to;) {
    // (Blocks read up to 33 bytes from `at`: within the data while 32
    // places are left, since the last place has n - 1 bytes behind it.)
    std::uint32_t hits = 0;
    while (to - at >= 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at + 1));
      const __m256i m = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(a, seven0), _mm256_cmpeq_epi8(b, seven1)),
                                        _mm256_and_si256(_mm256_cmpeq_epi8(a, rar0), _mm256_cmpeq_epi8(b, rar1)));
      hits = static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
      if (hits != 0) break;
      at += 32;
    }
    if (hits != 0) {
      at += static_cast<std::size_t>(std::countr_zero(hits));
    } else {
      while (at < to && !candidate(at)) ++at;
      if (at == to) break;
    }
    if (d[at] == '7') {
      if (std::memcmp(d + at, kSevenZip, n) == 0 && seven_zip_at(data, at)) return {at, FileType::sevenzip};
    } else if (std::memcmp(d + at, kRar, n) == 0 && rar_at(data, at)) {
      return {at, FileType::rar};
    }
    ++at;
  }
  return {};
}

const bool kHasAvx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The first archive that begins in [from, to) of `data`.
EmbeddedArchive first_archive(ByteSpan data, std::size_t from, std::size_t to) noexcept {
#if defined(__x86_64__)
  if (kHasAvx2) return first_archive_avx2(data, from, to);
#endif
  const std::size_t seven = first_signature(data, from, to, kSevenZip, sizeof kSevenZip, seven_zip_at);
  const std::size_t rar = first_signature(data, from, std::min(seven, to), kRar, sizeof kRar, rar_at);
  if (rar != kNone) return {rar, FileType::rar};
  if (seven != kNone) return {seven, FileType::sevenzip};
  return {};
}

// Bytes after a signature that its header check may need: a RAR4 main
// header can be that long; the others are shorter.
constexpr std::size_t kCheckBytes = 7 + 65535;
constexpr std::size_t kScanBlock = std::size_t{256} << 10;

}  // namespace

EmbeddedArchive find_embedded_archive(ByteSpan data, std::size_t scan_bytes) noexcept {
  // A signature that begins within the scanned bytes counts.
  return first_archive(data, 1, scan_bytes + 1);
}

EmbeddedArchiveScan::EmbeddedArchiveScan(std::size_t keep, std::size_t scan_bytes)
    : keep_(std::max(keep, kCheckBytes)), scan_bytes_(scan_bytes) {}

void EmbeddedArchiveScan::start(std::size_t keep, std::size_t scan_bytes) noexcept {
  keep_ = std::max(keep, kCheckBytes);
  scan_bytes_ = scan_bytes;
  used_ = 0;
  window_offset_ = 0;
  next_ = 1;
  found_ = {};
}

std::uint8_t* EmbeddedArchiveScan::reserve(std::size_t n) {
  if (used_ + n > capacity_) {
    // The places that can be checked now are looked at; the window then
    // moves on, keeping its last bytes.
    if (used_ > kCheckBytes) look(used_ - kCheckBytes);
    const std::size_t kept = std::min(used_, keep_);
    const std::size_t dropped = used_ - kept;
    if (kept + n > capacity_) {
      const std::size_t capacity = std::max(kept + n, keep_ + kScanBlock);
      auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      if (kept > 0) std::memcpy(bigger.get(), window_.get() + dropped, kept);
      window_ = std::move(bigger);
      capacity_ = capacity;
    } else if (dropped > 0) {
      std::memmove(window_.get(), window_.get() + dropped, kept);
    }
    used_ = kept;
    window_offset_ += dropped;
    next_ -= std::min(next_, dropped);
  }
  return window_.get() + used_;
}

void EmbeddedArchiveScan::feed(ByteSpan bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kScanBlock);
    std::memcpy(reserve(n), bytes.data(), n);
    commit(n);
    bytes = bytes.subspan(n);
  }
}

void EmbeddedArchiveScan::finish() noexcept { look(used_); }

void EmbeddedArchiveScan::look(std::size_t upto) noexcept {
  if (found_.type != FileType::unknown) return;
  // Places at or beyond scan_bytes from the stream's start are not looked at.
  if (window_offset_ > scan_bytes_) return;
  upto = std::min<std::size_t>(upto, static_cast<std::size_t>(scan_bytes_ - window_offset_) + 1);
  if (upto <= next_) return;
  const EmbeddedArchive a = first_archive({window_.get(), used_}, next_, upto);
  next_ = upto;
  if (a.type != FileType::unknown) found_ = {static_cast<std::size_t>(window_offset_) + a.offset, a.type};
}

}  // namespace qm
