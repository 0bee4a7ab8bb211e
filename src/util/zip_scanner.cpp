// ZIP entry scanner: a state machine over the local file headers of an
// archive whose bytes arrive in pieces of any size.
//
//   searching   --0x50--------------------------> signature
//   signature   --0x4B 0x03 0x04 in turn--------> header
//               --any other byte (used)---------> searching
//   header      --name complete (reported)------> skipping
//               --sizes above 48 MiB------------> searching (same byte again)
//                 (a ZIP64 size mark counts as 0: only the extra field is skipped)
//   skipping    --skip_count reaches 0----------> searching (same byte again)
//
// The phase is not stored on its own: it follows from `skipping` and
// `header_pos`, so the state record stays the one the callers keep.
#include "util/zip_scanner.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace qm {

namespace {

// Offsets within a local file header, counted from the first signature byte.
constexpr std::int32_t kLastSignatureOffset = 3;
constexpr std::int32_t kCompressedSizeOffset = 18;  // 4 bytes, little-endian
constexpr std::int32_t kNameLengthOffset = 26;      // 2 bytes
constexpr std::int32_t kExtraLengthOffset = 28;     // 2 bytes
constexpr std::int32_t kNameOffset = 30;

constexpr std::uint8_t kSignature[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr std::int32_t kMaxNameLength = 511;
// An entry larger than this is not worth following: the header is taken for
// stray bytes and the search goes on.
constexpr std::uint32_t kMaxSkip = 50331648;  // 48 MiB
constexpr std::uint32_t kZip64Mark = 0xFFFFFFFF;

enum class Phase { searching, signature, header, skipping };

Phase phase_of(const ZipScanState& state) {
  if (state.skipping != 0) return Phase::skipping;
  if (state.header_pos < 0) return Phase::searching;
  if (state.header_pos < kLastSignatureOffset) return Phase::signature;
  return Phase::header;
}

// Adds without wrapping: a compressed size near 4 GiB plus an extra field
// must still count as too large, not come out as a few bytes.
std::uint32_t add_saturating(std::uint32_t a, std::uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

enum class HeaderStep { next_byte, name_complete, give_up };

// Takes one byte of the header fields or the name; `header_pos` becomes the
// offset of this byte.
HeaderStep take_header_byte(ZipScanState& state, std::uint8_t byte) {
  const std::int32_t offset = ++state.header_pos;
  if (offset >= kNameOffset) {
    const std::int32_t i = offset - kNameOffset;
    if (i >= state.name_length) return HeaderStep::name_complete;
    state.entry_name[static_cast<std::size_t>(i)] = static_cast<char>(byte);
    return HeaderStep::next_byte;
  }
  switch (offset) {
    case kCompressedSizeOffset: state.skip_count = byte; break;
    case kCompressedSizeOffset + 1:
    case kCompressedSizeOffset + 2:
      state.skip_count |= static_cast<std::uint32_t>(byte) << (8 * (offset - kCompressedSizeOffset));
      break;
    case kCompressedSizeOffset + 3:
      state.skip_count |= static_cast<std::uint32_t>(byte) << 24;
      // The ZIP64 mark: the real size stands in the extra field. Only the
      // extra field is stepped over, and the search runs through the data,
      // as for sizes in a data descriptor.
      if (state.skip_count == kZip64Mark) state.skip_count = 0;
      break;
    case kNameLengthOffset: state.name_length = byte; break;
    case kNameLengthOffset + 1:
      state.name_length |= static_cast<std::int32_t>(byte) << 8;
      state.name_length = std::min(state.name_length, kMaxNameLength);
      break;
    case kExtraLengthOffset: state.skip_count = add_saturating(state.skip_count, byte); break;
    case kExtraLengthOffset + 1:
      state.skip_count = add_saturating(state.skip_count, static_cast<std::uint32_t>(byte) << 8);
      if (state.skip_count > kMaxSkip) return HeaderStep::give_up;
      break;
    default: break;  // fields the scanner does not need
  }
  return HeaderStep::next_byte;
}

}  // namespace

void zip_scan_reset(ZipScanState* state) noexcept {
  if (state == nullptr) return;
  std::memset(state, 0, sizeof *state);
  state->header_pos = -1;
}

const std::uint8_t* zip_scan(const std::uint8_t* pos, long count, ZipScanState* state) noexcept {
  if (pos == nullptr || state == nullptr || count <= 0) return nullptr;
  const std::uint8_t* const end = pos + count;

  while (pos < end) {
    const auto left = static_cast<std::size_t>(end - pos);
    switch (phase_of(*state)) {
      case Phase::skipping: {
        if (state->skip_count == 0) {
          zip_scan_reset(state);  // this byte is looked at again while searching
          break;
        }
        const std::size_t step = std::min<std::size_t>(state->skip_count, left);
        state->skip_count -= static_cast<std::uint32_t>(step);
        pos += step;
        break;
      }
      case Phase::searching: {
        const void* first = std::memchr(pos, kSignature[0], left);
        if (first == nullptr) return nullptr;
        pos = static_cast<const std::uint8_t*>(first) + 1;
        state->header_pos = 0;
        break;
      }
      case Phase::signature: {
        // A byte that breaks the signature is used up, not taken as a new start.
        const auto next = static_cast<std::size_t>(state->header_pos + 1);
        state->header_pos = *pos == kSignature[next] ? state->header_pos + 1 : -1;
        ++pos;
        break;
      }
      case Phase::header:
        switch (take_header_byte(*state, *pos)) {
          case HeaderStep::next_byte: ++pos; break;
          case HeaderStep::name_complete:
            state->skipping = 1;  // this byte is the first one skip_count covers
            return pos;
          case HeaderStep::give_up:
            zip_scan_reset(state);  // this byte is looked at again while searching
            break;
        }
        break;
    }
  }
  return nullptr;
}

}  // namespace qm
