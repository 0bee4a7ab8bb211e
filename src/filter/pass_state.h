// The state of one run of the filter pass, shared by the line loop, the
// content inspection and the deletion of bodies.
#pragma once

#include <array>
#include <cstdint>

#include "filter/body_bounds.h"
#include "filter/body_finding.h"
#include "filter/executable_probe.h"
#include "mime/part_header.h"
#include "util/fixed_text.h"
#include "util/zip_scanner.h"

namespace qm {

// What happens to body lines.
enum class BodyState : std::int32_t {
  copy = 0,            // lines are written
  delete_pending = 1,  // the part's headers matched with action delete; dropped once its header ends
  deleting_mime = 2,   // dropped up to the line that ends the body (see DeletionBounds)
  deleting_uu = 3,     // dropped up to the end line of the uuencoded block
};

// Content inspection's own state: the executable check on the body being
// read, the ZIP scanner and the record for one name found in an archive.
struct InspectionState {
  ExecutableProbe probe;
  bool uu_window = false;  // the line window follows a begin line
  ZipScanState zip_state{};
  PartHeader zip_header;
  std::array<std::uint8_t, 768> decoded{};  // one decoded base64 line (at most 999 * 3 / 4 bytes)
};

struct FilterPassState {
  bool in_message_header = true;  // cleared by the first blank line, never set again
  bool in_block = false;          // the previous line belonged to a part header block
  bool line_start = true;         // the piece being handled begins a line
  ContentLine content_line = ContentLine::unknown;  // what the header parser took the piece for
  long long block_start = 0;      // spool offset of the first line of the current block
  BodyState body_state = BodyState::copy;
  DeletionBounds deletion;        // where a MIME body being deleted ends
  FixedText<3> held_blank;        // an empty line dropped last while deleting a MIME body
  bool uu_data_seen = false;      // a uuencoded block being deleted has had a data line
  int exe_check_lines = 0;        // lines still to be checked for executable signatures
  PartHeader uu_header;           // one uuencode begin line
  BodyBounds bounds;
  InspectionState inspection;
  FindingSink* findings = nullptr;  // takes what inspection finds in a body; null: the body alone is acted on
};

}  // namespace qm
