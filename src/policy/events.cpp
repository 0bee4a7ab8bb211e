// PLACEHOLDER: replaced by the event accounting.
#include "policy/events.h"

#include <cstdlib>

namespace qm {
void record_event(RunState& run, std::string_view) { run.settings.current_action = run.settings.filter_action; }
void kill_message(RunState& run, std::string_view) { std::exit(run.options.filter_exit_code); }
void warn_not_acting(RunState& run, std::string_view, std::string_view) {
  run.settings.current_action = run.settings.filter_action;
}
}  // namespace qm
