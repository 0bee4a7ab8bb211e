// A 7z or RAR archive that stands behind other bytes: a self-extractor's
// stub, or a few bytes of junk in front of the signature. The archive tools
// look for the signature past the start of the file and open the archive
// from there; so does the inspection. A signature counts only when the
// header that follows it checks out (the 7z start header's CRC, the CRC of
// the first RAR4 or RAR5 header and its type), so that the bytes of some
// other file do not pass for an archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The same search over a stream that comes in pieces (a body as it is
// decoded, an entry as it is inflated), of which only a window is held: a
// signature is looked for once the bytes its header check needs are there,
// or the stream has ended. The window also keeps the last `keep` bytes of
// the stream for the caller.
class EmbeddedArchiveScan {
 public:
  explicit EmbeddedArchiveScan(std::size_t keep = 0, std::size_t scan_bytes = kEmbeddedScanBytes);

  // Starts on a new stream (the window's memory is kept).
  void start(std::size_t keep, std::size_t scan_bytes = kEmbeddedScanBytes) noexcept;

  // Room for `n` more bytes of the stream; commit() says how many were
  // written there.
  std::uint8_t* reserve(std::size_t n);
  void commit(std::size_t n) noexcept { used_ += n; }
  void feed(ByteSpan bytes);

  // The stream ended: its last bytes are looked at too.
  void finish() noexcept;

  // The first archive found so far, its offset counted from the stream's start.
  const EmbeddedArchive& found() const noexcept { return found_; }
  // The last bytes of the stream: at least `keep` of them, when it is that long.
  ByteSpan tail() const noexcept { return {window_.get(), used_}; }

 private:
  void look(std::size_t upto) noexcept;

  std::size_t keep_, scan_bytes_;
  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::uint64_t window_offset_ = 0;  // stream offset of the window's first byte
  std::size_t next_ = 1;             // window index of the first place not yet looked at
  EmbeddedArchive found_;
};

}  // namespace qm
