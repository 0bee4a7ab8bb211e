// Reads a ZIP archive as the archive tools read it, from the whole archive in
// memory: every local file header and every central directory header found
// anywhere in the bytes (so junk before, between or after archives, a stray
// byte before a signature, a size that steps over an entry, or a data
// descriptor hiding a header cannot hide an entry from the reader), with the
// names of the Unicode Path extra field and the ZIP64 sizes. Decompresses an
// entry's data (stored or deflated) on request, up to a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/inflate.h"

namespace qm {

struct ZipEntry {
  std::string name;                 // as stored in the header
  std::string unicode_name;         // from the Unicode Path extra field (0x7075), empty when absent
  bool central = false;             // from the central directory (else a local header)
  bool encrypted = false;           // traditional or strong encryption, or the AES extra field
  bool java_mark = false;           // the extra field a JAR's first entry carries (0xCAFE)
  std::uint16_t method = 0;         // compression method (from the AES extra field when encrypted with it)
  std::uint64_t position = 0;       // where this header stands in the bytes
  std::uint64_t header_offset = 0;  // where the local header stands in the bytes (central: as resolved)
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  bool sizes_known = true;  // false for a local header whose sizes are in a data descriptor
};

// Whether the bytes hold any ZIP signature (local, central or end record).
bool has_zip_signature(ByteSpan data) noexcept;

// Calls `visit` for every entry header found, local headers and central
// directory headers in the order they stand. Stops when `visit` returns
// false. Returns the number of headers visited.
std::size_t read_zip(ByteSpan data, const std::function<bool(const ZipEntry&)>& visit);

// Where the data of a stored entry with known sizes lies, as [begin, end);
// false for any other entry.
bool stored_data_range(ByteSpan data, const ZipEntry& entry, std::uint64_t& begin, std::uint64_t& end);

// Decompresses the data of `entry` into `out` (cleared first), at most
// `limit` bytes.
ExtractStatus extract_zip_entry(ByteSpan data, const ZipEntry& entry, std::size_t limit, std::vector<std::uint8_t>& out);

// The same piece by piece into `take`, without holding the whole; `produced`
// tells how many bytes it took.
ExtractStatus stream_zip_entry(ByteSpan data, const ZipEntry& entry, std::size_t limit, const ByteSink& take,
                               std::size_t& produced);

}  // namespace qm
