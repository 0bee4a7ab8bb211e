/*
 * Keeps offsets in the order added: full blocks go to the spill file, the newest stay in memory.
 * Since count_ is spilled_ plus memory_.size(), a number below spilled_ is read from the file
 * through a window, the others from memory. A failed write or read sets failed_, and add() and
 * next() then return false until reset().
 */
#include "core/position_list.h"

namespace qm {

namespace {

constexpr std::size_t kPerBlock = PositionList::kMemory / sizeof(long long);

}  // namespace

void PositionList::reset(int spool_fd) noexcept {
  spill_.reset(spool_fd);
  spilled_ = count_ = 0;
  memory_.clear();
  failed_ = false;
  rewind();
}

bool PositionList::spill() {
  if (!spill_.write_at(static_cast<long long>(spilled_ * sizeof(long long)), memory_.data(),
                       memory_.size() * sizeof(long long)))
    return false;
  // Counted only after the write succeeded, so on failure the block stays in memory.
  spilled_ += memory_.size();
  memory_.clear();
  return true;
}

bool PositionList::add(long long offset) {
  if (failed_) return false;
  if (memory_.size() == kPerBlock && !spill()) {
    failed_ = true;
    return false;
  }
  if (memory_.capacity() == 0) memory_.reserve(64);
  memory_.push_back(offset);
  ++count_;
  return true;
}

void PositionList::rewind() const noexcept {
  read_at_ = 0;
  read_buf_.clear();
  read_buf_first_ = 0;
}

bool PositionList::next(long long& offset) const {
  if (failed_ || read_at_ >= count_) return false;
  if (read_at_ >= spilled_) {
    // After 8193 adds of 8-byte offsets, number 8192 is memory_[0].
    offset = memory_[read_at_++ - spilled_];
    return true;
  }
  if (read_at_ < read_buf_first_ || read_at_ >= read_buf_first_ + read_buf_.size()) {
    const std::size_t left = spilled_ - read_at_;
    read_buf_.resize(left < kPerBlock ? left : kPerBlock);
    if (!spill_.read_all(read_buf_.data(), read_buf_.size() * sizeof(long long),
                         static_cast<long long>(read_at_ * sizeof(long long)))) {
      failed_ = true;
      return false;
    }
    read_buf_first_ = read_at_;
  }
  offset = read_buf_[read_at_++ - read_buf_first_];
  return true;
}

}  // namespace qm
