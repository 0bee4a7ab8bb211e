// Content inspection: looks into encoded bodies for the signature of a DOS or
// Windows executable in the first lines after every header block and begin
// line, and, with search_zip, for file names inside ZIP archives carried in
// base64 bodies.
#pragma once

#include <string_view>

#include "core/run_state.h"
#include "filter/pass_state.h"

namespace qm {

// Prepares the inspection state for a new message.
void inspection_reset(InspectionState& state);

// Inspects one line (as text, up to its first NUL). May put the body into
// deletion, count and record events, and kill the message (run.killed).
void inspect_line(RunState& run, std::string_view line, FilterPassState& pass);

}  // namespace qm
