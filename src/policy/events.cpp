// Event accounting: counts every filter event by the action it had and
// passes it to the record's event log (the front end chose where it goes).
// This is the one place events are counted.
#include "policy/events.h"

namespace qm {

void record_event(RunState& run, FilterAction action, std::string_view text) {
  if (run.log) run.log->event(filter_action_name(action), text);
  RunCounters& c = run.counters;
  if (action != FilterAction::skip) ++c.filtered_count;
  if (action == FilterAction::delete_)
    ++c.deleted_count;
  else if (action == FilterAction::rename)
    ++c.renamed_count;
}

void kill_message(RunState& run, std::string_view text) {
  record_event(run, FilterAction::kill, text);
  run.killed = true;
}

void warn_not_acting(RunState& run, std::string_view reason, std::string_view name) {
  if (run.log) run.log->not_acting(reason, name);
}

}  // namespace qm
