// Decompression of deflate data (raw, or in a gzip wrapper) into a buffer,
// bounded by a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qm {

using ByteSpan = std::span<const std::uint8_t>;

enum class ExtractStatus : std::uint8_t {
  ok,           // the whole data is in `out`
  limit,        // `out` holds the first `limit` bytes; there is more
  unsupported,  // a compression method this reader does not decompress
  encrypted,
  broken,  // the data is cut short or does not decompress
};

enum class DeflateWrapper : std::uint8_t { raw, gzip };

// Decompresses `in` into `out` (cleared first), at most `limit` bytes.
ExtractStatus inflate_bytes(ByteSpan in, DeflateWrapper wrapper, std::size_t limit, std::vector<std::uint8_t>& out);

}  // namespace qm
