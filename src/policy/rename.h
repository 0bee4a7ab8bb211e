// Renaming of a matching attachment: a harmless name and a neutral media type.
#pragma once

#include "driver/run_state.h"
#include "mime/part_header.h"

namespace qm {

// Keeps the old name, kills the message when current_action is kill (no
// return), turns dots into underscores, appends the new extension while the
// name stays within 511 bytes, and sets the new media type.
void rename_attachment(RunState& run, PartHeader& header);

}  // namespace qm
