// The archive formats other than ZIP, through libarchive, from bytes in
// memory: 7z, RAR4 and RAR5, tar, cpio, ISO 9660 (Joliet, Rock Ridge), CAB,
// LHA, ar, under every compression filter libarchive has; and a bare
// compressed stream (bzip2, xz, zstd, ...) as one entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/inflate.h"

namespace qm {

struct ListedEntry {
  std::string name;
  bool encrypted = false;
  bool regular = true;  // a file with data (not a directory, link or device)
};

// Reads `limit` bytes at most of the current entry's data into `out`.
using ReadEntryData = std::function<ExtractStatus(std::size_t limit, std::vector<std::uint8_t>& out)>;

enum class ListStatus : std::uint8_t {
  ok,
  names_hidden,  // the names themselves are encrypted
  broken,        // the archive could not be read to its end
};

enum class ListMode : std::uint8_t { archive, compressed_stream };

// Lists the entries; `visit` may read the data of the entry it is given and
// returns false to stop.
ListStatus list_archive(ByteSpan data, ListMode mode,
                        const std::function<bool(const ListedEntry&, const ReadEntryData&)>& visit);

}  // namespace qm
