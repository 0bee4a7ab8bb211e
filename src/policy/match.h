// The match decision: does an attachment fall under the filter policy
// (filter mode, banned file names, bad-list or good-list), and which action
// does a list entry choose for it.
#pragma once

#include <string_view>

#include "core/run_state.h"
#include "mime/part_header.h"

namespace qm {

// What the policy says about one attachment: whether it matches, whether
// it hit an entry of banned_files, and the action for it (the configured
// one, unless the list entry that matched chose its own with a letter).
struct Verdict {
  bool matched = false;
  bool banned = false;
  FilterAction action = FilterAction::undefined;
};

// Trims both names, tries name before filename, always sets `current`. A
// name in a named charset is judged in UTF-8 as readers decode it and as its
// bytes stand. On a match counts a banned name and renames the attachment
// under the verdict's action (which carries out a kill: run.killed is then
// set and the caller stops).
Verdict match_attachment(RunState& run, PartHeader& header);

// Whether one file name matches the policy, without what readers drop
// around it (control bytes, white space, quotes, trailing dots). Changes
// nothing in `run` but the list indexes.
Verdict match_name(RunState& run, std::string_view name, bool zip_entry);

}  // namespace qm
