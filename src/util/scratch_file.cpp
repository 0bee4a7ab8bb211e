#include "util/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qm {

namespace {

// The directory of the file open on `fd`, as the process table names it;
// empty when it cannot be told.
std::string directory_of(int fd) {
  std::array<char, 64> link{};
  std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
  std::array<char, 4096> target{};
  ssize_t n = ::readlink(link.data(), target.data(), target.size() - 1);
  // A file held in memory ("/memfd:name (deleted)") is in no directory.
  if (n <= 0 || target[0] != '/' || std::strncmp(target.data(), "/memfd:", 7) == 0) return {};
  std::string path(target.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

int open_scratch_beside(int fd) noexcept {
  try {
    std::string dir = directory_of(fd);
    if (!dir.empty()) {
      int made = open_nameless_in(dir.c_str());
      if (made >= 0) return made;
    }
    const char* tmp = std::getenv("TMPDIR");
    int made = open_nameless_in(tmp && *tmp ? tmp : "/tmp");
    return made >= 0 ? made : open_nameless_in("/tmp");
  } catch (...) {
    return -1;
  }
}

int open_nameless_in(const char* dir) noexcept {
#ifdef O_TMPFILE
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::array<char, 4096> path{};
  const int n = std::snprintf(path.data(), path.size(), "%s/.qm-scratch-XXXXXX", dir);
  if (n < 0 || static_cast<std::size_t>(n) >= path.size()) return -1;
  const int made = ::mkostemp(path.data(), O_CLOEXEC);
  if (made >= 0) ::unlink(path.data());
  return made;
}

}  // namespace qm
