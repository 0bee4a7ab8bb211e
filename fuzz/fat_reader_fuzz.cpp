// The FAT reader on any bytes: the walk ends (no cluster loop, no directory
// that holds itself), and file data stays within its limit.
#include <cstdint>
#include <vector>

#include "archive/fat_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t entries = 0;
  std::vector<std::uint8_t> out;
  qm::read_fat(qm::ByteSpan(data, size), [&](const qm::FatEntry&, const qm::ReadFatData& read) {
    read(1 << 16, out);
    qmfuzz::check(out.size() <= (1 << 16), "data within its limit");
    return ++entries < 100000;
  });
  return 0;
}
