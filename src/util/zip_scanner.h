// Finds the file names stored in the local file headers of a ZIP archive
// whose bytes arrive in pieces of any size. Never decompresses, never looks
// back, needs nothing beyond its fixed state.
#pragma once

#include <array>
#include <cstdint>

namespace qm {

struct ZipScanState {
  std::int32_t header_pos;           // -1 while searching; else offset in the header of the last byte taken
  std::int32_t skipping;             // stepping over the extra field and data of a reported entry
  std::uint32_t skip_count;          // bytes still to step over (compressed size + extra field length)
  std::int32_t name_length;          // file name length, at most 511
  std::array<char, 512> entry_name;  // the name, zero-terminated; bytes after it zero
};

// Clears the state and starts searching. A state must be reset before use.
void zip_scan_reset(ZipScanState* state) noexcept;

// Takes `count` bytes from `pos`. Returns the position just after a complete
// entry name (which then stands in entry_name), or null when the bytes are
// used up, or when pos or state is null or count is 0 or less.
const std::uint8_t* zip_scan(const std::uint8_t* pos, long count, ZipScanState* state) noexcept;

}  // namespace qm
