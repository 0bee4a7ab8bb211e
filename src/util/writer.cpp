#include "util/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm {

Writer::Writer(int fd, std::size_t buffer_size)
    : fd_(fd), capacity_(buffer_size < 4096 ? 4096 : buffer_size), buf_(new char[capacity_]) {}

bool Writer::write_through(const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd_, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      errno_ = errno;
      return false;
    }
    if (put == 0) {
      failed_ = true;
      errno_ = EIO;
      return false;
    }
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool Writer::write(std::string_view bytes) {
  if (failed_) return false;
  if (bytes.size() <= capacity_ - used_) {
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }
  if (!flush()) return false;
  if (bytes.size() >= capacity_) return write_through(bytes.data(), bytes.size());
  std::memcpy(buf_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return true;
}

bool Writer::flush() {
  if (failed_) return false;
  std::size_t n = used_;
  used_ = 0;
  return write_through(buf_.get(), n);
}

long long Writer::tell() {
  if (failed_) return -1;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return -1;
  return static_cast<long long>(pos) + static_cast<long long>(used_);
}

bool Writer::seek(long long offset) {
  if (!flush()) return false;
  if (offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    failed_ = true;
    errno_ = errno;
    return false;
  }
  return true;
}

}  // namespace qm
