// The ZIP scanner gives the same names whether the bytes come whole or in
// pieces; the first input byte seeds the piece sizes.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "util/zip_scanner.h"

namespace {

std::vector<std::string> scan(const std::uint8_t* data, std::size_t size, unsigned seed) {
  std::vector<std::string> names;
  qm::ZipScanState state;
  qm::zip_scan_reset(&state);
  std::size_t off = 0;
  while (off < size) {
    // Seed 0 hands over all bytes at once; any other seed gives 1 to seed + 1 bytes, depending on
    // the offset: seed 3 gives 2 bytes at offset 0, then 4 at offset 2.
    std::size_t piece = seed == 0 ? size - off : 1 + (seed * 7 + off * 13) % (seed + 1);
    if (piece > size - off) piece = size - off;
    const std::uint8_t* end = data + off + piece;
    const std::uint8_t* pos = qm::zip_scan(data + off, static_cast<long>(piece), &state);
    // One piece can yield several names, so scanning resumes at the returned position with the
    // same state until null comes back.
    while (pos) {
      qmfuzz::check(pos >= data + off && pos < end, "position inside the piece");
      // Copied, up to the first NUL, before the next call reuses the state.
      names.emplace_back(state.entry_name.data());
      qmfuzz::check(names.back().size() <= 511, "name at most 511 bytes");
      pos = qm::zip_scan(pos, static_cast<long>(end - pos), &state);
    }
    off += piece;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Runs from 1 to 17, never 0, which scan() takes as one whole piece.
  unsigned seed = data[0] % 17 + 1;
  auto whole = scan(data + 1, size - 1, 0);
  auto pieces = scan(data + 1, size - 1, seed);
  auto bytes = scan(data + 1, size - 1, 1);
  qmfuzz::check(whole == pieces, "same names in pieces");
  qmfuzz::check(whole == bytes, "same names byte by byte");
  return 0;
}
