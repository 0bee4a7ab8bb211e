// PLACEHOLDER: copies the input into the spool unchanged until the filter
// pass is built.
#include "filter/filter_pass.h"

#include "util/line_reader.h"
#include "util/writer.h"

namespace qm {
int filter_pass(RunState& run, int spool_fd) {
  LineReader in(run.input_fd);
  Writer out(spool_fd);
  std::string_view piece;
  LineReader::Status st;
  while ((st = in.next(piece)) == LineReader::Status::piece) out.write(piece);
  return st == LineReader::Status::end && out.flush() ? 1 : 0;
}
}  // namespace qm
