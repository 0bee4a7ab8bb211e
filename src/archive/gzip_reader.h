// Reads a gzip file: the name stored in its header, and its content
// decompressed up to a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/zip_reader.h"

namespace qm {

struct GzipFile {
  bool valid = false;
  std::string stored_name;  // the FNAME field; empty when there is none
};

GzipFile read_gzip_header(ByteSpan data);

// Decompresses the first member into `out`, at most `limit` bytes.
ExtractStatus gunzip(ByteSpan data, std::size_t limit, std::vector<std::uint8_t>& out);

}  // namespace qm
