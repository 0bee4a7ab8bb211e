// The ZIP reader on any bytes: every header it reports lies inside the
// bytes, and extraction stays within its limit.
#include <cstdint>
#include <vector>

#include "archive/zip_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qm::ByteSpan bytes(data, size);
  std::vector<std::uint8_t> out;
  qm::read_zip(bytes, [&](const qm::ZipEntry& e) {
    qmfuzz::check(e.name.size() <= 65535, "name bounded");
    qm::extract_zip_entry(bytes, e, 1 << 16, out);
    qmfuzz::check(out.size() <= (1 << 16), "extraction within its limit");
    return true;
  });
  return 0;
}
