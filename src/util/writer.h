// A buffered writer on a file descriptor: large blocks, every failure seen.
// After the first failed write the writer stays failed, so a caller may check
// once at a point where it matters and still never deliver a damaged copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace qm {

// Writes all `n` bytes to `fd` unbuffered, again after EINTR; false on a
// failed or empty write. Safe in a forked child (it only calls write).
bool write_all(int fd, const void* data, std::size_t n) noexcept;

class Writer {
 public:
  explicit Writer(int fd, std::size_t buffer_size = 128 * 1024);
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Each returns false once the writer has failed.
  bool write(std::string_view bytes);
  bool write(char c) { return write(std::string_view(&c, 1)); }
  bool flush();

  // Position in the file of the next byte written; -1 when the descriptor
  // cannot tell (a pipe) or the writer has failed.
  long long tell() const;
  // Flushes, then moves the file position to an absolute offset.
  bool seek(long long offset);
  // Moves the write position back to `offset` to write over what follows;
  // the bytes after it are given up. When they are still buffered this costs
  // nothing; otherwise it flushes and seeks.
  bool rewrite_from(long long offset);

  bool ok() const { return !failed_; }
  int fd() const { return fd_; }

 private:
  bool write_through(const char* data, std::size_t n);
  long long buffer_start() const;

  int fd_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace qm
