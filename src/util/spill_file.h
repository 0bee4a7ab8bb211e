// A private scratch file that a bounded in-memory record spills to: made
// beside the spool when first written (nameless, 0600), emptied for the
// next message, closed with its owner.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace qm {

class SpillFile {
 public:
  SpillFile() = default;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  SpillFile(SpillFile&& other) noexcept;
  SpillFile& operator=(SpillFile&& other) noexcept;
  ~SpillFile() { close(); }

  // Empty, for a message spooled in `beside_fd` (where the file is made).
  void reset(int beside_fd) noexcept;

  // Writes `n` bytes at `offset`; false when the file cannot be made or
  // written.
  bool write_at(long long offset, const void* data, std::size_t n) noexcept;

  // Reads up to `n` bytes at `offset`: how many, 0 at the file's end, -1 on
  // an error (an interrupted read is taken again).
  ssize_t read_some(void* into, std::size_t n, long long offset) const noexcept;

  // Reads exactly `n` bytes at `offset`; false at the file's end or on an
  // error.
  bool read_all(void* into, std::size_t n, long long offset) const noexcept;

 private:
  void close() noexcept;

  int fd_ = -1;
  int beside_fd_ = -1;
};

}  // namespace qm
