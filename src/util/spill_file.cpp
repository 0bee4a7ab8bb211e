/*
 * Keeps at most one scratch file, made by the first write and reused after a reset empties it.
 * Writes move the file position, while reads take their own offset and leave it alone.
 */
#include "util/spill_file.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/scratch_file.h"
#include "util/writer.h"

namespace qm {

// The source gives up fd_, so one object closes it; beside_fd_ is only borrowed and never closed
// here.
SpillFile::SpillFile(SpillFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), beside_fd_(other.beside_fd_) {}

SpillFile& SpillFile::operator=(SpillFile&& other) noexcept {
  if (this == &other) return *this;
  close();
  fd_ = std::exchange(other.fd_, -1);
  beside_fd_ = other.beside_fd_;
  return *this;
}

void SpillFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SpillFile::reset(int beside_fd) noexcept {
  beside_fd_ = beside_fd;
  // If truncation fails the file is dropped, so old bytes cannot linger and the next write makes a
  // new one.
  if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) close();
}

bool SpillFile::write_at(long long offset, const void* data, std::size_t n) noexcept {
  if (fd_ < 0) {
    fd_ = open_scratch_beside(beside_fd_);
    if (fd_ < 0) return false;
  }
  return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0 && write_all(fd_, static_cast<const char*>(data), n);
}

ssize_t SpillFile::read_some(void* into, std::size_t n, long long offset) const noexcept {
  ssize_t got;
  do got = ::pread(fd_, into, n, static_cast<off_t>(offset));
  while (got < 0 && errno == EINTR);
  return got;
}

bool SpillFile::read_all(void* into, std::size_t n, long long offset) const noexcept {
  auto* to = static_cast<char*>(into);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = read_some(to + got, n - got, offset + static_cast<long long>(got));
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace qm
