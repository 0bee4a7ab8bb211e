#include "core/position_list.h"

#include <unistd.h>

#include <cerrno>

#include "util/scratch_file.h"
#include "util/writer.h"

namespace qm {

namespace {

constexpr std::size_t kPerBlock = PositionList::kMemory / sizeof(long long);

}  // namespace

PositionList::~PositionList() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

void PositionList::reset(int spool_fd) noexcept {
  spool_fd_ = spool_fd;
  if (spill_fd_ >= 0 && ::ftruncate(spill_fd_, 0) != 0) {
    ::close(spill_fd_);
    spill_fd_ = -1;
  }
  spilled_ = count_ = 0;
  memory_.clear();
  failed_ = false;
  rewind();
}

bool PositionList::spill() {
  if (spill_fd_ < 0) {
    spill_fd_ = open_scratch_beside(spool_fd_);
    if (spill_fd_ < 0) return false;
  }
  const std::size_t bytes = memory_.size() * sizeof(long long);
  if (::lseek(spill_fd_, static_cast<off_t>(spilled_ * sizeof(long long)), SEEK_SET) < 0 ||
      !write_all(spill_fd_, reinterpret_cast<const char*>(memory_.data()), bytes))
    return false;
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
    offset = memory_[read_at_++ - spilled_];
    return true;
  }
  if (read_at_ < read_buf_first_ || read_at_ >= read_buf_first_ + read_buf_.size()) {
    const std::size_t left = spilled_ - read_at_;
    read_buf_.resize(left < kPerBlock ? left : kPerBlock);
    const std::size_t bytes = read_buf_.size() * sizeof(long long);
    auto* into = reinterpret_cast<char*>(read_buf_.data());
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t n = ::pread(spill_fd_, into + got, bytes - got, static_cast<off_t>(read_at_ * sizeof(long long) + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        return false;
      }
      got += static_cast<std::size_t>(n);
    }
    read_buf_first_ = read_at_;
  }
  offset = read_buf_[read_at_++ - read_buf_first_];
  return true;
}

}  // namespace qm
