// Event accounting: every filter event is counted by its action, reported in
// a verbose event line, and puts current_action back to the configured
// action. Also the kill, which absorbs the whole message.
#pragma once

#include <string_view>

#include "driver/run_state.h"

namespace qm {

// Counts the event by current_action, writes the event line under -v and
// resets current_action to filter_action.
void record_event(RunState& run, std::string_view text);

// Records the event, reads the rest of the input to its end and ends the
// process with filter_exit_code. Nothing is delivered.
[[noreturn]] void kill_message(RunState& run, std::string_view text);

// Under -v writes "WARNING: Not acting on file - reason: name"; resets
// current_action. No counter changes.
void warn_not_acting(RunState& run, std::string_view reason, std::string_view name);

}  // namespace qm
