// The state of one run of the filter pass, shared by the line loop and the
// content inspection.
#pragma once

#include <array>
#include <cstdint>

#include "mime/part_header.h"
#include "util/zip_scanner.h"

namespace qm {

// What happens to body lines.
enum class BodyState : std::int32_t {
  copy = 0,            // lines are written
  delete_pending = 1,  // the part's headers matched with action delete; dropped from the next blank line
  deleting_mime = 2,   // dropped up to a blank line or a line that begins with "--"
  deleting_uu = 3,     // dropped up to a line that begins with "end"
};

// Content inspection's own state: the ZIP scanner and the record for one
// name found in an archive.
struct InspectionState {
  ZipScanState zip_state{};
  PartHeader zip_header;
  std::array<std::uint8_t, 768> decoded{};  // one decoded base64 line (at most 999 * 3 / 4 bytes)
};

struct FilterPassState {
  bool in_message_header = true;  // cleared by the first blank line, never set again
  bool in_block = false;          // the previous line belonged to a part header block
  long long block_start = 0;      // spool offset of the first line of the current block
  BodyState body_state = BodyState::copy;
  int exe_check_lines = 0;        // lines still to be checked for executable signatures
  PartHeader part_header;         // the current part header block
  PartHeader uu_header;           // one uuencode begin line
  InspectionState inspection;
};

}  // namespace qm
