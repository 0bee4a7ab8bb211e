// The whole inspection (type table, ZIP, gzip and libarchive readers,
// nesting) on any bytes, in process, within small limits; and the search
// for an archive behind other bytes, over the bytes in pieces, finds what it
// finds over them whole.
#include <algorithm>
#include <cstdint>

#include "archive/archive_examiner.h"
#include "archive/embedded_archive.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::InspectionLimits limits;
  limits.max_expanded = 1 << 22;
  limits.max_entries = 200;
  std::size_t findings = 0;
  const qm::InspectionUse use =
      qm::inspect_content(qm::ByteSpan(data, size), "fuzz.bin", limits, [&](const qm::Finding&) { ++findings; });
  qmfuzz::check(use.expanded <= limits.max_expanded + (1 << 16), "expanded within the limit");
  if (size > 0) {
    const qm::ByteSpan bytes(data, size);
    const qm::EmbeddedArchive whole = qm::find_embedded_archive(bytes);
    qm::EmbeddedArchiveScan scan;
    const std::size_t piece = 1 + data[0] % 64;
    for (std::size_t at = 0; at < size; at += piece) scan.feed(bytes.subspan(at, std::min(piece, size - at)));
    scan.finish();
    qmfuzz::check(
        scan.found().type == whole.type && (whole.type == qm::FileType::unknown || scan.found().offset == whole.offset),
        "the same archive in pieces");
  }
  return 0;
}
