// Holds one decoded attachment body until it has been read to its end:
// in memory up to a few MiB, beyond that in a private temporary file (0600,
// never linked into a directory, or unlinked at once), up to a size limit.
// The bytes are then looked at in one piece (the file mapped read-only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qm {

class BodyStore {
 public:
  explicit BodyStore(std::size_t memory_bytes = std::size_t{8} << 20, std::size_t max_bytes = std::size_t{64} << 20);
  ~BodyStore();
  BodyStore(const BodyStore&) = delete;
  BodyStore& operator=(const BodyStore&) = delete;

  // Empties the store for a new body (memory kept for the next one).
  void clear();

  // Room for `n` more bytes; commit() says how many were written there.
  std::uint8_t* reserve(std::size_t n) {
    if (map_ == nullptr && dropped_ == 0 && used_ + n <= size_ && spilled_ + used_ + n <= max_bytes_) {
      scratch_ = false;
      return memory_.get() + used_;
    }
    return reserve_slow(n);
  }
  void commit(std::size_t n) noexcept {
    if (scratch_) {
      dropped_ += n;
      scratch_ = false;
    } else {
      used_ += n;
    }
  }

  std::size_t size() const noexcept { return spilled_ + used_ + dropped_; }
  // Bytes past the size limit were dropped; the view holds the first ones.
  bool over_limit() const noexcept { return dropped_ > 0; }
  // The temporary file could not be made, written or mapped: the view holds
  // only what fitted in memory.
  bool failed() const noexcept { return failed_; }

  // All the bytes kept; valid until the next change of the store.
  std::span<const std::uint8_t> view();

 private:
  std::uint8_t* reserve_slow(std::size_t n);
  bool spill();
  void unmap();

  std::size_t memory_bytes_, max_bytes_;
  void grow(std::size_t at_least);

  std::unique_ptr<std::uint8_t[]> memory_;  // not cleared when allocated: only written bytes are read
  std::size_t size_ = 0;
  std::size_t used_ = 0;     // bytes in memory not yet in the file
  std::size_t spilled_ = 0;  // bytes in the file
  std::size_t dropped_ = 0;
  int fd_ = -1;
  bool failed_ = false;
  bool scratch_ = false;  // the last reserve() was past the limit
  void* map_ = nullptr;
  std::size_t map_size_ = 0;
};

}  // namespace qm
