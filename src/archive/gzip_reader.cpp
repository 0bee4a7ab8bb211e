// gzip files: the header's stored name, and the content through the deflate decoder.
#include "archive/gzip_reader.h"

namespace qm {

GzipFile read_gzip_header(ByteSpan b) {
  GzipFile g;
  if (b.size() < 10 || b[0] != 0x1F || b[1] != 0x8B || b[2] != 8) return g;
  const unsigned flags = b[3];
  std::size_t at = 10;
  if (flags & 4) {  // FEXTRA
    if (at + 2 > b.size()) return g;
    at += 2 + static_cast<std::size_t>(b[at] | b[at + 1] << 8);
  }
  g.valid = true;
  if ((flags & 8) && at < b.size()) {  // FNAME, zero-terminated
    std::size_t end = at;
    while (end < b.size() && b[end] != 0 && end - at < 65535) ++end;
    g.stored_name.assign(reinterpret_cast<const char*>(b.data() + at), end - at);
  }
  return g;
}

ExtractStatus gunzip(ByteSpan data, std::size_t limit, std::vector<std::uint8_t>& out) {
  return inflate_bytes(data, DeflateWrapper::gzip, limit, out);
}

}  // namespace qm
