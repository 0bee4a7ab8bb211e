// A list of offsets in a message's spool, noted in ascending order while the
// message is spooled and read back in that order: where the lines are that
// the delivery pass is to look at again. Memory is bounded: past kMemory
// bytes the list goes on in a nameless file beside the spool.
#pragma once

#include <cstddef>
#include <vector>

#include "util/spill_file.h"

namespace qm {

class PositionList {
 public:
  static constexpr std::size_t kMemory = 64 * 1024;

  PositionList() = default;
  // A copy starts empty (a list belongs to one message and its spool).
  PositionList(const PositionList&) {}
  PositionList& operator=(const PositionList&) {
    reset(-1);
    return *this;
  }

  // Empty, for a new message spooled in `spool_fd` (where a spill file goes).
  void reset(int spool_fd) noexcept;

  // Notes an offset (not below the last one). False when the spill file
  // fails; the list is then failed.
  bool add(long long offset);

  bool ok() const noexcept { return !failed_; }
  std::size_t size() const noexcept { return count_; }

  // Reading, in order, from the first offset. next() returns false after the
  // last one or when the spill file cannot be read (then ok() is false).
  void rewind() const noexcept;
  bool next(long long& offset) const;

 private:
  bool spill();

  SpillFile spill_;
  std::size_t spilled_ = 0;  // offsets in the spill file
  std::size_t count_ = 0;
  std::vector<long long> memory_;
  mutable bool failed_ = false;
  // Reading: the next offset's number, and a window of the spill file.
  mutable std::size_t read_at_ = 0;
  mutable std::vector<long long> read_buf_;
  mutable std::size_t read_buf_first_ = 0;  // the number of its first offset
};

}  // namespace qm
