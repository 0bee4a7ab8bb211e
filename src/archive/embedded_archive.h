// A 7z or RAR archive that stands behind other bytes: a self-extractor's
// stub, or a few bytes of junk in front of the signature. The archive tools
// look for the signature past the start of the file and open the archive
// from there; so does the inspection. A signature counts only when the
// header that follows it checks out (the 7z start header's CRC, the CRC of
// the first RAR4 or RAR5 header and its type), so that the bytes of some
// other file do not pass for an archive.
#pragma once

#include <cstddef>

#include "archive/zip_reader.h"
#include "util/file_types.h"

namespace qm {

struct EmbeddedArchive {
  std::size_t offset = 0;
  FileType type = FileType::unknown;  // sevenzip or rar; unknown when none was found
};

// How far into a file a signature is looked for: as far as an attachment is
// decoded (the 7z tool opens an archive it finds 5 MB in).
inline constexpr std::size_t kEmbeddedScanBytes = std::size_t{64} << 20;

// The first archive whose signature stands after the first byte of `data`
// and begins within its first `scan_bytes`.
EmbeddedArchive find_embedded_archive(ByteSpan data, std::size_t scan_bytes = kEmbeddedScanBytes) noexcept;

}  // namespace qm
