/*
 * Moves byte ranges from one descriptor to a Writer's, by a kernel call or through a read-ahead
 * buffer. The constructor picks the kernel call from the output's type. A long range goes to it
 * once the writer is flushed, a short one through the buffer. When a kernel call turns out not to
 * apply, the object stays on the buffered path from then on.
 */
#include "util/range_copy.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace qm {

namespace {

constexpr std::size_t kBuffer = 128 * 1024;

// Errors that say the method does not apply to these descriptors, not that
// the data could not be moved.
bool not_applicable(int err) {
  return err == EINVAL || err == ENOSYS || err == EXDEV || err == EBADF || err == EOPNOTSUPP || err == ENOTSUP;
}

}  // namespace

RangeCopier::RangeCopier(int in_fd, Writer& out) : in_fd_(in_fd), out_(out), method_(Method::read_write) {
  struct stat st {};
  const int fd = out.fd();
  if (fd == in_fd || ::fstat(fd, &st) != 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  // The kernel calls refuse an output opened for appending, so it keeps the read_write method.
  if (flags < 0 || (flags & O_APPEND) != 0) return;
  if (S_ISREG(st.st_mode)) {
    method_ = Method::copy_file_range;
  } else if (S_ISFIFO(st.st_mode)) {
    method_ = Method::splice;
  } else {
    method_ = Method::sendfile;
  }
}

long long RangeCopier::copy_direct(long long from, long long to) {
  const int out = out_.fd();
  while (from < to) {
    const auto want = static_cast<std::size_t>(to - from > (1 << 30) ? (1 << 30) : to - from);
    // The kernel advances this local offset, so the file position of in_fd_ stays where it was.
    off_t at = static_cast<off_t>(from);
    ssize_t moved = -1;
    switch (method_) {
      case Method::copy_file_range: moved = ::copy_file_range(in_fd_, &at, out, nullptr, want, 0); break;
      case Method::splice: moved = ::splice(in_fd_, &at, out, nullptr, want, SPLICE_F_MORE); break;
      case Method::sendfile: moved = ::sendfile(out, in_fd_, &at, want); break;
      case Method::read_write: return to - from;
    }
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (not_applicable(errno)) {
        method_ = Method::read_write;
        // What has moved is already out: if 100000 of 300000 bytes went, this returns 200000 and
        // copy resumes at to - 200000.
        return to - from;
      }
      return -1;
    }
    if (moved == 0) return -1;  // the input is shorter than the range
    from += moved;
  }
  return 0;
}

bool RangeCopier::copy_buffered(long long from, long long to) {
  if (!buf_) buf_.reset(new char[kBuffer]);
  while (from < to) {
    // Ranges are asked for in order: a window read ahead serves many short ones.
    if (from < window_start_ || from >= window_end_) {
      ssize_t got;
      do got = ::pread(in_fd_, buf_.get(), kBuffer, static_cast<off_t>(from));
      while (got < 0 && errno == EINTR);
      if (got <= 0) return false;
      window_start_ = from;
      window_end_ = from + got;
    }
    // With a window of 0 to 131072 and a range of 131000 to 131100, the first turn writes 72 bytes
    // and the next refills from 131072.
    const long long end = to < window_end_ ? to : window_end_;
    const auto at = static_cast<std::size_t>(from - window_start_);
    if (!out_.write(std::string_view(buf_.get() + at, static_cast<std::size_t>(end - from)))) return false;
    from = end;
  }
  return true;
}

bool RangeCopier::copy(long long from, long long to) {
  if (from >= to) return out_.ok();
  if (to - from < kDirect || method_ == Method::read_write) return copy_buffered(from, to);
  // The kernel writes straight to the descriptor, so bytes the writer still holds must go out
  // first to keep the order.
  if (!out_.flush()) return false;
  const long long left = copy_direct(from, to);
  if (left < 0) return false;
  return copy_buffered(to - left, to);
}

}  // namespace qm
