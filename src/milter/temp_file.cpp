/*
 * Owns one descriptor, -1 for none, to a file whose name is already removed, so the last close
 * frees its space.
 */
#include "milter/temp_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qm {

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool TempFile::create(const std::string& dir) {
  std::string pattern = dir.empty() ? std::string("/tmp") : dir;
  pattern += "/quillmoth-milter.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp makes the file 0600 whatever the umask.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  if (::unlink(name.data()) != 0) {
    // close may change errno, which must still tell why unlink failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  *this = TempFile();
  fd_ = fd;
  return true;
}

// Truncating does not move the offset: without the seek, the next write would leave a gap of zeros
// before it.
bool TempFile::reset() { return fd_ >= 0 && ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0; }

}  // namespace qm
