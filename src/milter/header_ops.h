// The header operations of a filtered message, read from its delivery plan.
// The plan tells which bytes of the header that arrived change, and the
// delivery pass what it writes there (the stamps, the Subject prefix,
// "Old-" before an old stamp, a rewritten part header, a dropped line), so
// only the fields those edits touch are looked at: every other field stays
// as it came, without a comparison. Where the filter read the end of the
// header elsewhere than the blank line (a lone CR before a line end in a
// value) or drops from the header across it, the header from there on is
// read back from the delivered message. The operations come in the order a
// walk down the header gives them, each seeing the header as the ones
// before it left it (what ops_for_mta numbers for a mail system).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/run_state.h"
#include "milter/message_diff.h"

namespace qm {

// Writes the operations of a walk down two headers, the fields that came
// (`in`, `in_size` of them) and the fields that go out. The header as the
// mail system holds it at any moment is the fields gone out so far
// followed by the fields that came and are not yet passed, so a field's
// occurrence number is one more than the fields of its name already gone
// out. `next` is the index of the first field that came and is not yet
// passed.
class HeaderOpWriter {
 public:
  HeaderOpWriter(std::size_t in_size, std::vector<HeaderOp>& ops) : in_size_(in_size), ops_(ops) {}

  // A field that came goes out as it is.
  void keep(const HeaderField& f, std::size_t& next);
  // A field that came goes.
  void remove(const HeaderField& f, std::size_t& next);
  // A new field goes out here.
  void insert(const HeaderField& f, std::size_t next);
  // A field that came goes out as `to`: changed in place when the name
  // stays (byte for byte), else removed and `to` inserted where it was.
  void change(const HeaderField& from, const HeaderField& to, std::size_t& next);
  // The fields `in` that came (the next ones not passed) go out as `out`:
  // equal fields are kept, and where they differ the walk looks ahead for
  // the nearest place where equal ones meet again (after removing fields
  // that came, or after putting new ones in); a field that meets none is
  // changed into the one at its place.
  void walk(std::span<const HeaderField> in, std::span<const HeaderField> out, std::size_t& next);

 private:
  void count(const HeaderField& f);
  int occurrence(const std::string& name);

  std::size_t in_size_;
  std::vector<HeaderOp>& ops_;
  std::unordered_map<std::string, int> seen_;
  std::size_t emitted_ = 0;
};

enum class PlannedHeader {
  ok,
  unreadable,  // the spool or the plan could not be read (errno tells why for the spool)
  malformed,   // the header that goes out cannot be carried by header operations
};

// `in` is the header of `spool_fd` (read_header), the message the plan of
// `run` belongs to; `out_fd` holds the message delivered (read only where
// the filter took part of the header for the body). On ok, `ops` turns
// `in` into the header delivered and `body_offset` is where the body
// begins in the delivered message.
PlannedHeader header_ops_from_plan(const RunState& run, int spool_fd, int out_fd, const MessageHeader& in,
                                   std::vector<HeaderOp>& ops, off_t& body_offset);

}  // namespace qm
