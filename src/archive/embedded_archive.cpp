// 7z and RAR archives behind other bytes (see the header).
#include "archive/embedded_archive.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// The first place after the first byte where `sig` begins and `valid` holds, or `end`.
template <class Check>
std::size_t first_signature(ByteSpan data, std::size_t end, const std::uint8_t* sig, std::size_t n, Check valid) noexcept {
  // The first byte found by memchr, the rest compared: cheaper than a
  // search for the whole signature, whose first byte is rare in most files.
  for (std::size_t at = 1; at + n <= end;) {
    const void* hit = std::memchr(data.data() + at, sig[0], end - n + 1 - at);
    if (!hit) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data.data());
    if (std::memcmp(data.data() + at, sig, n) == 0 && valid(data, at)) return at;
    ++at;
  }
  return end;
}

}  // namespace

EmbeddedArchive find_embedded_archive(ByteSpan data, std::size_t scan_bytes) noexcept {
  // A signature that begins within the scanned bytes counts.
  const std::size_t end = std::min(data.size(), scan_bytes + sizeof kRar);
  const std::size_t seven = first_signature(data, end, kSevenZip, sizeof kSevenZip, seven_zip_at);
  const std::size_t rar = first_signature(data, std::min(seven, end), kRar, sizeof kRar, rar_at);
  if (rar < std::min(seven, end)) return {rar, FileType::rar};
  if (seven < end) return {seven, FileType::sevenzip};
  return {};
}

}  // namespace qm
