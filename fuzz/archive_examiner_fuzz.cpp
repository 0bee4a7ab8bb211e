// The whole inspection (type table, ZIP, gzip and libarchive readers,
// nesting) on any bytes, in process, within small limits.
#include <cstdint>

#include "archive/archive_examiner.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::InspectionLimits limits;
  limits.max_expanded = 1 << 22;
  limits.max_entries = 200;
  std::size_t findings = 0;
  const qm::InspectionUse use =
      qm::inspect_content(qm::ByteSpan(data, size), "fuzz.bin", limits, [&](const qm::Finding&) { ++findings; });
  qmfuzz::check(use.expanded <= limits.max_expanded + (1 << 16), "expanded within the limit");
  return 0;
}
