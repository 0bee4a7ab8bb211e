#include "util/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm {

Writer::Writer(int fd, std::size_t buffer_size)
    : fd_(fd), capacity_(buffer_size < 4096 ? 4096 : buffer_size), buf_(new char[capacity_]) {}

bool write_all(int fd, const void* data, std::size_t n) noexcept {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

bool Writer::write_through(const char* data, std::size_t n) {
  if (write_all(fd_, data, n)) return true;
  failed_ = true;
  return false;
}

bool Writer::write(std::string_view bytes) {
  if (failed_) return false;
  if (bytes.empty()) return true;  // an empty view may have no data pointer at all
  if (bytes.size() <= capacity_ - used_ && (used_ > 0 || bytes.size() < capacity_ / 4)) {
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }
  if (!flush()) return false;
  // A large run goes out as it is; copying it into the buffer first would
  // only cost a second copy.
  if (bytes.size() >= capacity_ / 4) return write_through(bytes.data(), bytes.size());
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

// The descriptor's offset is where the buffered bytes go: asked for only
// when wanted, so a writer that never seeks costs no call for it.
long long Writer::buffer_start() const {
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  return pos < 0 ? -1 : static_cast<long long>(pos);
}

long long Writer::tell() const {
  if (failed_) return -1;
  const long long start = buffer_start();
  return start < 0 ? -1 : start + static_cast<long long>(used_);
}

bool Writer::seek(long long offset) {
  if (!flush()) return false;
  if (offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    failed_ = true;
    return false;
  }
  return true;
}

bool Writer::rewrite_from(long long offset) {
  if (failed_) return false;
  const long long start = used_ > 0 ? buffer_start() : -1;
  if (start >= 0 && offset >= start && offset <= start + static_cast<long long>(used_)) {
    used_ = static_cast<std::size_t>(offset - start);
    return true;
  }
  return seek(offset);
}

}  // namespace qm
