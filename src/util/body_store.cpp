// The store of one decoded body (see the header). The memory part is also
// the write buffer of the file once the body outgrows it, so the file is
// written in large blocks.
#include "util/body_store.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/scratch_file.h"
#include "util/writer.h"

namespace qm {

BodyStore::BodyStore(std::size_t memory_bytes, std::size_t max_bytes)
    : memory_bytes_(std::max<std::size_t>(memory_bytes, 4096)), max_bytes_(max_bytes) {}

BodyStore::~BodyStore() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
}

void BodyStore::unmap() {
  if (map_ != nullptr) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
}

void BodyStore::clear() {
  unmap();
  if (fd_ >= 0 && spilled_ > 0 && ::ftruncate(fd_, 0) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  used_ = spilled_ = dropped_ = 0;
  failed_ = false;
  // A body that grew the memory part far beyond the usual does not keep it.
  if (size_ > memory_bytes_) {
    memory_.reset();
    size_ = 0;
  }
}

bool BodyStore::spill() {
  if (failed_) return false;
  if (fd_ < 0) fd_ = open_nameless_in("/tmp");
  if (fd_ < 0 || !write_all(fd_, memory_.get(), used_)) {
    failed_ = true;
    return false;
  }
  spilled_ += used_;
  used_ = 0;
  return true;
}

std::uint8_t* BodyStore::reserve_slow(std::size_t n) {
  unmap();
  scratch_ = false;
  const std::size_t kept = spilled_ + used_;
  if (dropped_ > 0 || kept + n > max_bytes_ || (failed_ && used_ + n > memory_bytes_)) {
    // Past the limit (or with no file to go on in): the bytes go to a
    // scratch area at the end and are counted as dropped.
    scratch_ = true;
    if (size_ < used_ + n) grow(used_ + n);
    return memory_.get() + used_;
  }
  if (used_ + n > memory_bytes_ && used_ > 0 && !spill()) return reserve_slow(n);
  if (size_ < used_ + n) grow(std::max(used_ + n, std::min(memory_bytes_, std::max<std::size_t>(size_ * 2, 16384))));
  return memory_.get() + used_;
}

void BodyStore::grow(std::size_t at_least) {
  auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(at_least);
  if (used_ > 0) std::memcpy(bigger.get(), memory_.get(), used_);
  memory_ = std::move(bigger);
  size_ = at_least;
}

std::span<const std::uint8_t> BodyStore::view() {
  if (spilled_ == 0 || failed_) return {memory_.get(), used_};
  if (map_ == nullptr) {
    if (used_ > 0 && !spill()) return {memory_.get(), used_};
    void* m = ::mmap(nullptr, spilled_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (m == MAP_FAILED) {
      failed_ = true;
      return {};
    }
    map_ = m;
    map_size_ = spilled_;
  }
  return {static_cast<const std::uint8_t*>(map_), map_size_};
}

}  // namespace qm
