// The rewrite of a part header the filter could not read for sure: its
// well-formed fields stay where they are, the others go, and so do
// Content-Type, Content-Disposition, Content-Transfer-Encoding and
// Content-Location, whose place the canonical fields take. This unit tells
// which fields go, by reading the header back from the spool.
#pragma once

#include "mime/strict_header.h"

namespace qm {

// Whether a field, as the strict reading judged it, leaves the rewritten header.
constexpr bool field_goes(const FieldVerdict& v) noexcept { return !v.sound || v.kind != StrictField::other; }

// Takes the ranges of the fields that go, in spool order.
class DroppedFields {
 public:
  virtual ~DroppedFields() = default;
  virtual bool drop(long long from, long long to) = 0;
};

// Reads the spool `fd` from `start` to `end` (whole lines of a header;
// `message_header` lets an mbox "From " first line stay) and gives `out`
// the range of every field that goes. Returns false when the spool cannot
// be read or `out` refuses a range.
bool find_dropped_fields(int fd, long long start, long long end, bool message_header, DroppedFields& out);

}  // namespace qm
