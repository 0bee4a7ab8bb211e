// The summary of one message, gathered from its events on their way to the
// front end's log.
#include "engine/message_summary.h"

#include "util/strings.h"

namespace qm {

void SummaryRecorder::event(std::string_view action, std::string_view text) {
  // Once 32 names are held, further ones only raise the count: 40 such events leave 32 names and 8
  // left out. The cut at 255 is in bytes, so it can split a multibyte character.
  if (action == "rename" || action == "delete") {
    if (names_.names.size() < kMaxNames)
      names_.names.push_back({std::string(action), std::string(text.substr(0, kMaxNameBytes))});
    else
      ++names_.names_left_out;
  }
  next_.event(action, text);
}

void SummaryRecorder::not_acting(std::string_view reason, std::string_view name) { next_.not_acting(reason, name); }
void SummaryRecorder::quarantined(std::string_view name) { next_.quarantined(name); }
void SummaryRecorder::quarantine_failed(std::string_view diagnostic) { next_.quarantine_failed(diagnostic); }

MessageSummary SummaryRecorder::summary(const RunState& run, std::string_view outcome) const {
  // Works on a copy, so names_ keeps only what event() gathered.
  MessageSummary s = names_;
  s.outcome = outcome;
  s.message_id = message_id_value(run.message_id.view());
  s.counters = run.counters;
  s.quarantine = run.quarantine_name.view();
  return s;
}

std::string_view message_id_value(std::string_view line) noexcept {
  // The first colon ends the field name, so colons in the value survive: "Message-ID: <a:b@c>"
  // gives "<a:b@c>". Without a colon the value is empty.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
  return trim_trailing_blanks(trim_leading_blanks(value));
}

}  // namespace qm
