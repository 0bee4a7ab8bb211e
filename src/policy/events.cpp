// Event accounting: counts every filter event by the action it had and
// writes the verbose event line. This is the one place events are counted.
#include "policy/events.h"

#include <cstdio>

namespace qm {

namespace {

// Event texts and names are byte texts that may hold any byte: written by
// length, never up to a terminator.
void put(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); }

}  // namespace

void record_event(RunState& run, FilterAction action, std::string_view text) {
  if (run.options.verbose) {
    // action "text" in <Message-ID line>; the saved line brings its own
    // line end, and without one the next diagnostic continues this line.
    put(filter_action_name(action));
    put(" \"");
    put(text);
    put("\" in ");
    put(run.message_id.view());
  }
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
  if (run.options.verbose) {
    put("WARNING: Not acting on file - ");
    put(reason);
    put(": ");
    put(name);
    put("\n");
  }
  if (run.log) run.log->not_acting(reason, name);
}

}  // namespace qm
