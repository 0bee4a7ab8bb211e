// Copies ranges of a file to a writer's descriptor, behind what the writer
// holds: short ranges through the writer's buffer, long ones by the kernel
// where the output allows it (copy_file_range to a file, splice to a pipe,
// sendfile elsewhere) and by read and write otherwise.
#pragma once

#include <memory>

#include "util/writer.h"

namespace qm {

class RangeCopier {
 public:
  // `in_fd` must be a file that can be read at any offset; its bytes must
  // not change while the copier is in use (it reads ahead).
  RangeCopier(int in_fd, Writer& out);

  // Copies the bytes [from, to) of the input. False when they cannot all be
  // read or written (a short file counts as a failure).
  bool copy(long long from, long long to);

 private:
  enum class Method { copy_file_range, splice, sendfile, read_write };
  static constexpr long long kDirect = 64 * 1024;  // shorter ranges go through the buffer
  // The kernel copy; returns the bytes left when it had to stop early
  // because the method does not apply (the rest then goes by read and
  // write), or -1 on a failure.
  long long copy_direct(long long from, long long to);
  bool copy_buffered(long long from, long long to);

  int in_fd_;
  Writer& out_;
  Method method_;
  std::unique_ptr<char[]> buf_;
  long long window_start_ = 0;  // the input bytes buf_ holds
  long long window_end_ = 0;
};

}  // namespace qm
