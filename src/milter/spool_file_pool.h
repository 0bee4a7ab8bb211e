// The milter's files, kept across connections: a connection takes a set of
// spool files when it starts and gives it back when it closes, so the files
// are made once and reused, not made and removed for every connection.
// A set given back is emptied first (which also releases the space of a
// large message); a file that cannot be emptied is closed, not kept. The
// pool holds at most a fixed number of sets; beyond that they are closed.
// Safe to use from every connection's thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "milter/temp_file.h"

namespace qm {

// One connection's files: the message as received, the engine's spool and
// the engine's output. A file not made yet has no descriptor.
struct SpoolFiles {
  TempFile input, work, output;
};

class SpoolFilePool {
 public:
  explicit SpoolFilePool(std::size_t limit);
  SpoolFilePool(const SpoolFilePool&) = delete;
  SpoolFilePool& operator=(const SpoolFilePool&) = delete;

  // A set given back earlier, or one with no files made yet.
  SpoolFiles take();
  // Keeps `files` for a later take(), emptied, when there is room.
  void give_back(SpoolFiles files) noexcept;

  std::size_t idle() const;

 private:
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::vector<SpoolFiles> idle_;  // capacity `limit_`, reserved at the start
};

}  // namespace qm
