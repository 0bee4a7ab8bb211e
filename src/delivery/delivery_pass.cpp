// PLACEHOLDER: copies the spool to standard output unchanged until the
// delivery pass is built.
#include "delivery/delivery_pass.h"

#include <unistd.h>

#include "util/line_reader.h"

namespace qm {
int deliver_spool(RunState&, int spool_fd) {
  off_t end = ::lseek(spool_fd, 0, SEEK_CUR);
  if (end < 0 || ::lseek(spool_fd, 0, SEEK_SET) < 0 || ::ftruncate(spool_fd, end) != 0) return 0;
  LineReader in(spool_fd);
  Writer out(1);
  std::string_view piece;
  LineReader::Status st;
  while ((st = in.next(piece)) == LineReader::Status::piece) out.write(piece);
  return st == LineReader::Status::end && out.flush() ? 1 : 0;
}
int rewrite_subject(Writer&, const RunState&, std::optional<std::string_view>) { return 0; }
}  // namespace qm
