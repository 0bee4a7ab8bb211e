/*
 * Starts the milter's walk with `next` at zero and returns the operations its writer put into
 * `ops`.
 */
#include "support/header_diff.h"

#include "milter/header_ops.h"

namespace qmtest {

std::vector<qm::HeaderOp> diff_header(const std::vector<qm::HeaderField>& in, const std::vector<qm::HeaderField>& out) {
  std::vector<qm::HeaderOp> ops;
  qm::HeaderOpWriter w(in.size(), ops);
  std::size_t next = 0;
  w.walk(in, out, next);
  return ops;
}

}  // namespace qmtest
