// Event accounting: every filter event is counted by its action and
// reported to the front end's event log (run.log). Also the kill, which
// absorbs the whole message.
#pragma once

#include <string_view>

#include "core/run_state.h"

namespace qm {

// Counts the event by `action` and reports it to the event log.
void record_event(RunState& run, FilterAction action, std::string_view text);

// Records the event as a kill and marks the message killed: the passes stop
// at the next step and nothing is delivered. What becomes of the rest of the
// input is the front end's affair.
void kill_message(RunState& run, std::string_view text);

// Reports to the event log that an attachment matched but could not be
// acted on. No counter changes.
void warn_not_acting(RunState& run, std::string_view reason, std::string_view name);

}  // namespace qm
