// Deflate decompression through zlib, the output grown by doubling up to the
// caller's limit.
#include "archive/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace qm {

ExtractStatus inflate_bytes(ByteSpan in, DeflateWrapper wrapper, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, wrapper == DeflateWrapper::gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK) return ExtractStatus::broken;
  out.resize(std::min<std::size_t>(limit, std::max<std::size_t>(in.size() * 2, 4096)));
  std::size_t fed = 0, produced = 0;
  ExtractStatus status = ExtractStatus::broken;
  for (;;) {
    if (z.avail_in == 0 && fed < in.size()) {
      const std::size_t chunk = std::min<std::size_t>(in.size() - fed, std::numeric_limits<uInt>::max());
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = static_cast<uInt>(chunk);
      fed += chunk;
    }
    if (produced == out.size()) {
      if (out.size() >= limit) {
        status = ExtractStatus::limit;
        break;
      }
      out.resize(std::min(limit, out.size() * 2));
    }
    const std::size_t room = std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
    z.next_out = out.data() + produced;
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    produced += room - z.avail_out;
    if (rc == Z_STREAM_END) {
      status = ExtractStatus::ok;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (z.avail_in == 0 && fed >= in.size() && z.avail_out != 0) break;  // cut short
  }
  inflateEnd(&z);
  out.resize(produced);
  return status;
}

ExtractStatus inflate_pieces(ByteSpan in, DeflateWrapper wrapper, std::size_t limit, const ByteSink& take,
                             std::size_t& produced) {
  produced = 0;
  z_stream z{};
  if (inflateInit2(&z, wrapper == DeflateWrapper::gzip ? 16 + MAX_WBITS : -MAX_WBITS) != Z_OK) return ExtractStatus::broken;
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  std::size_t fed = 0;
  ExtractStatus status = ExtractStatus::broken;
  for (;;) {
    if (z.avail_in == 0 && fed < in.size()) {
      const std::size_t chunk = std::min<std::size_t>(in.size() - fed, std::numeric_limits<uInt>::max());
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = static_cast<uInt>(chunk);
      fed += chunk;
    }
    if (produced >= limit) {
      status = ExtractStatus::limit;
      break;
    }
    const std::size_t room = std::min(kPiece, limit - produced);
    z.next_out = piece.get();
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = room - z.avail_out;
    produced += got;
    if (got > 0) take({piece.get(), got});
    if (rc == Z_STREAM_END) {
      status = ExtractStatus::ok;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (z.avail_in == 0 && fed >= in.size() && z.avail_out != 0) break;  // cut short
  }
  inflateEnd(&z);
  return status;
}

}  // namespace qm
