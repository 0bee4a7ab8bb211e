// Renaming of a matching attachment: a harmless name and a neutral media type.
#pragma once

#include "core/run_state.h"
#include "mime/part_header.h"

namespace qm {

// Keeps the old name; when current_action is kill, kills the message and
// changes nothing else. Otherwise turns dots into underscores, appends the
// new extension while the name stays within 511 bytes, and sets the new
// media type.
void rename_attachment(RunState& run, PartHeader& header);

}  // namespace qm
