// Event accounting: every filter event is counted by its action, reported in
// a verbose event line, and puts current_action back to the configured
// action. Also the kill, which absorbs the whole message.
#pragma once

#include <string_view>

#include "core/run_state.h"

namespace qm {

// Counts the event by current_action, writes the event line under -v and
// resets current_action to filter_action.
void record_event(RunState& run, std::string_view text);

// Records the event and marks the message killed: the passes stop at the
// next step and nothing is delivered. What becomes of the rest of the input
// is the front end's affair.
void kill_message(RunState& run, std::string_view text);

// Under -v writes "WARNING: Not acting on file - reason: name"; resets
// current_action. No counter changes.
void warn_not_acting(RunState& run, std::string_view reason, std::string_view name);

}  // namespace qm
