// The spool of one message: the file the filter pass copies the message
// into and the delivery pass reads it back from. While the message is small
// the file is held in memory (an anonymous memory file), which spares the
// file system's work of making, writing and removing a file on disk; once
// more than a bound has been read, its contents move to a nameless file on
// disk under the same descriptor, so whoever holds the descriptor goes on
// unaware and memory stays bounded whatever the message's size.
#pragma once

#include <string_view>

#include "util/line_reader.h"

namespace qm {

class SpoolFile final : public ReadTee {
 public:
  // Up to this many bytes of input the spool stays in memory (with what the
  // writer in front of it holds, at most one block more).
  static constexpr long long kMemoryBound = 256 * 1024;

  // `dir`: where the file on disk goes (it must outlive the spool).
  explicit SpoolFile(const char* dir, long long memory_bound = kMemoryBound) noexcept : dir_(dir), bound_(memory_bound) {}
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile() override { close(); }

  // Makes the empty spool on a descriptor above the three standard ones (so
  // that a closed standard descriptor never becomes the spool): in memory
  // where the system allows it, else on disk. False, with errno set, when
  // neither can be made.
  bool open() noexcept;
  int fd() const { return fd_; }
  bool in_memory() const { return in_memory_; }

  // Told each block of input as it is read (the filter pass spools every
  // block whole); past the bound the file moves to disk. When that move
  // fails, every later write into the spool fails, so the message fails
  // for now and is kept by whoever handed it over.
  void copy(std::string_view block) override;
  // The error of a failed move to disk, else 0.
  int move_error() const { return move_error_; }

  // Closes the descriptor once; safe to call again.
  void close() noexcept;

 private:
  bool move_to_disk() noexcept;

  const char* dir_;
  long long bound_;
  int fd_ = -1;
  bool in_memory_ = false;
  long long read_ = 0;  // bytes of input told so far
  int move_error_ = 0;
};

}  // namespace qm
