// What content inspection reports when it finds something inside the body
// being read, and who takes the report. The filter pass takes it: the part
// that holds the body is renamed as a name match would rename it and, when
// the action is delete, loses its whole body. Inspection keeps counting and
// recording the event itself.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/run_state.h"

namespace qm {

enum class BodyFindingKind : std::uint8_t {
  archive_entry,  // a file stored in an archive the body carries matched the policy
  executable,     // the body is a DOS or Windows executable
  // the body is an encoded text that a reader decoding it reads as a message
  // or as holding a uuencoded file: an encoded message part
  encoded_message,
};

struct BodyFinding {
  BodyFindingKind kind = BodyFindingKind::archive_entry;
  std::string_view name;  // the entry's name for archive_entry; empty otherwise
  // What the policy chose: rename or delete (a kill is carried out before a
  // finding is reported).
  FilterAction action = FilterAction::rename;
};

class BodyFindingSink {
 public:
  virtual ~BodyFindingSink() = default;
  // A finding in the body being read. Returns false when no part header
  // holds the body (the body belongs to a header without Content- fields,
  // or the part was settled already): the caller then acts on the body
  // alone.
  virtual bool body_finding(RunState& run, const BodyFinding& finding) = 0;
};

}  // namespace qm
