// Decompression of deflate data (raw, or in a gzip wrapper) into a buffer,
// bounded by a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Takes the bytes of a stream piece by piece, as they are decompressed.
using ByteSink = std::function<void(ByteSpan)>;

// Decompresses `in` piece by piece into `take`, at most `limit` bytes in all;
// `produced` tells how many.
ExtractStatus inflate_pieces(ByteSpan in, DeflateWrapper wrapper, std::size_t limit, const ByteSink& take,
                             std::size_t& produced);

}  // namespace qm
