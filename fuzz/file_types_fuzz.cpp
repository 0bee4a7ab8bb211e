// The signature table on any bytes, head and tail of any sizes.
#include <cstdint>

#include "fuzz_support.h"
#include "util/file_types.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t split = size > 0 ? data[0] % (size + 1) : 0;
  const qm::FileType t = qm::detect_type({{data, size}, {data + split, size - split}});
  qmfuzz::check(t < qm::FileType::count_, "a type of the table");
  return 0;
}
