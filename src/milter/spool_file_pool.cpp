#include "milter/spool_file_pool.h"

#include <utility>

namespace qm {

namespace {

// Empties the file for its next user; a file that cannot be emptied goes.
// Returns whether the file is still held.
bool keep_emptied(TempFile& file) {
  if (file.fd() < 0) return false;
  if (file.reset()) return true;
  file = TempFile();
  return false;
}

}  // namespace

SpoolFilePool::SpoolFilePool(std::size_t limit) : limit_(limit) { idle_.reserve(limit_); }

SpoolFiles SpoolFilePool::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (idle_.empty()) return {};
  SpoolFiles files = std::move(idle_.back());
  idle_.pop_back();
  return files;
}

void SpoolFilePool::give_back(SpoolFiles files) noexcept {
  // Emptied outside the lock: truncating a large file takes a while.
  const bool kept_input = keep_emptied(files.input);
  const bool kept_work = keep_emptied(files.work);
  const bool kept_output = keep_emptied(files.output);
  if (!kept_input && !kept_work && !kept_output) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // The room was reserved: push_back does not allocate, so cannot throw.
  if (idle_.size() < limit_) idle_.push_back(std::move(files));
}

std::size_t SpoolFilePool::idle() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

}  // namespace qm
