#include "util/spool_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/scratch_file.h"

namespace qm {

namespace {

// `fd` itself when it is above the standard descriptors, else a copy there
// (the original closed); -1 when no copy can be made.
int above_standard(int fd) noexcept {
  if (fd < 0 || fd > 2) return fd;
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  ::close(fd);
  errno = error;
  return high;
}

// Copies the first `size` bytes of `from` to `to` at its offset.
bool copy_start(int from, int to, off_t size) noexcept {
  off_t at = 0;
  while (at < size) {
    const ssize_t moved = ::sendfile(to, from, &at, static_cast<std::size_t>(size - at));
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
  }
  return true;
}

}  // namespace

bool SpoolFile::open() noexcept {
  close();
  in_memory_ = false;
  read_ = 0;
  move_error_ = 0;
#ifdef MFD_CLOEXEC
  fd_ = above_standard(::memfd_create("quillmoth-spool", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd_ >= 0) {
    in_memory_ = true;
    return true;
  }
#endif
  fd_ = above_standard(open_nameless_in(dir_));
  return fd_ >= 0;
}

void SpoolFile::copy(std::string_view block) {
  read_ += static_cast<long long>(block.size());
  if (!in_memory_ || read_ <= bound_ || move_error_ != 0) return;
  if (move_to_disk()) return;
  move_error_ = errno != 0 ? errno : EIO;
  // Nothing more may go into the spool: the pass then fails on its next
  // write rather than holding the rest of the message in memory.
  ::fcntl(fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW);
}

bool SpoolFile::move_to_disk() noexcept {
  struct stat st {};
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0 || ::fstat(fd_, &st) != 0) return false;
  const int disk = open_nameless_in(dir_);
  if (disk < 0) return false;
  // The copy takes the memory file's place on its descriptor, with the same
  // contents and offset.
  if (!copy_start(fd_, disk, st.st_size) || ::lseek(disk, at, SEEK_SET) != at || ::dup3(disk, fd_, O_CLOEXEC) < 0) {
    const int error = errno;
    ::close(disk);
    errno = error;
    return false;
  }
  ::close(disk);
  in_memory_ = false;
  return true;
}

void SpoolFile::close() noexcept {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qm
