// The match decision: does an attachment fall under the filter policy
// (filter mode, banned file names, bad-list or good-list), and which action
// does a list entry choose for it.
#pragma once

#include <string_view>

#include "core/run_state.h"
#include "mime/part_header.h"

namespace qm {

// Trims both names, tries name before filename, always sets `current`. A
// name in a named charset is judged in UTF-8 as readers decode it and as its
// bytes stand. On a match renames the attachment (which carries out a kill:
// run.killed is then set and the caller stops) and returns 1.
int match_attachment(RunState& run, PartHeader& header);

// Whether one file name matches the policy, without what readers drop
// around it (control bytes, white space, quotes, trailing dots). Changes
// current_action and banned_count only when it returns 1.
int match_name(RunState& run, std::string_view name, bool zip_entry);

}  // namespace qm
