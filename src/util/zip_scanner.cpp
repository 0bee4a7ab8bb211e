// PLACEHOLDER: replaced by the ZIP entry scanner.
#include "util/zip_scanner.h"

namespace qm {
void zip_scan_reset(ZipScanState* state) noexcept {
  if (state) *state = ZipScanState{-1, 0, 0, 0, {}};
}
const std::uint8_t* zip_scan(const std::uint8_t*, long, ZipScanState*) noexcept { return nullptr; }
}  // namespace qm
