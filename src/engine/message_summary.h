// Gathers the summary of one message from its events: an event log that
// sits between the passes and the front end's log, passes every report on
// unchanged and keeps the renamed and deleted names (a bounded number,
// each cut to a bounded length) for the summary the engine hands on when
// the message is done.
#pragma once

#include <string_view>

#include "core/event_log.h"
#include "core/run_state.h"

namespace qm {

class SummaryRecorder final : public EventLog {
 public:
  static constexpr std::size_t kMaxNames = 32;
  static constexpr std::size_t kMaxNameBytes = 255;

  explicit SummaryRecorder(EventLog& next) : next_(next) {}

  void event(std::string_view action, std::string_view text) override;
  void not_acting(std::string_view reason, std::string_view name) override;
  void quarantined(std::string_view name) override;
  void quarantine_failed(std::string_view diagnostic) override;

  // The summary of the message as `run` holds it after filtering, with
  // the names gathered so far and `outcome`.
  MessageSummary summary(const RunState& run, std::string_view outcome) const;

 private:
  EventLog& next_;
  MessageSummary names_;  // only the names and the count left out
};

// The value of a saved Message-ID line: what follows the colon, without
// the blanks around it and the line end.
std::string_view message_id_value(std::string_view line) noexcept;

}  // namespace qm
