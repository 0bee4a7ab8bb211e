// The header operations that turn one list of fields into another, found
// by comparing the two whole headers (the milter's walk over all of both):
// the way the milter worked its operations out before it read them from
// the plan, kept to check the plan's against.
#pragma once

#include <ostream>
#include <vector>

#include "milter/message_diff.h"

namespace qm {

// Failures name the operations and fields.
inline void PrintTo(const HeaderOp& op, std::ostream* os) {
  static const char* const kNames[] = {"change", "remove", "insert", "add"};
  *os << kNames[static_cast<int>(op.kind)] << "(" << op.name << ", " << op.index << ", \"" << op.value << "\")";
}
inline void PrintTo(const HeaderField& f, std::ostream* os) { *os << f.name << ":" << f.value; }

}  // namespace qm

namespace qmtest {

// Fields equal in both are kept; a field whose name stays (byte for byte)
// and whose value changes is changed in place; a field that goes with
// another one coming at its place (a new name: "Old-" renaming) is removed
// and the new one inserted where it was; fields after the last input
// field are added.
std::vector<qm::HeaderOp> diff_header(const std::vector<qm::HeaderField>& in, const std::vector<qm::HeaderField>& out);

}  // namespace qmtest
