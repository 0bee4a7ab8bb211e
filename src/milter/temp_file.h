// A temporary file for the milter's messages: made in a chosen directory
// with mode 0600, its name removed at once, so nothing is left behind
// whatever happens to the process. The descriptor is closed when the owner
// goes away.
#pragma once

#include <string>

namespace qm {

class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();

  // Makes the file in `dir`. Returns false with errno set on failure.
  bool create(const std::string& dir);
  // Empties the file and moves to its start, for the next message.
  bool reset();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace qm
