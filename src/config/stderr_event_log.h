// Standard error as an event log, for the verbose command line: one line
// for each filter event ("action "text" in " and the saved Message-ID line,
// which brings its own line end), one for each attachment that could not be
// acted on and one for the stored original. Every line is also passed on
// to the next log when there is one (the system log).
#pragma once

#include <string_view>

#include "core/event_log.h"
#include "util/fixed_text.h"

namespace qm {

class StderrEventLog final : public EventLog {
 public:
  // `message_id` is the record's saved Message-ID line, read when an event
  // is written; `next` (not owned, may be null) gets every line too.
  explicit StderrEventLog(const Text512& message_id, EventLog* next = nullptr) : message_id_(message_id), next_(next) {}

  void event(std::string_view action, std::string_view text) override;
  void not_acting(std::string_view reason, std::string_view name) override;
  void quarantined(std::string_view name) override;
  void quarantine_failed(std::string_view diagnostic) override;
  // Nothing on standard error; passed on.
  void message_done(const MessageSummary& summary) override {
    if (next_) next_->message_done(summary);
  }

 private:
  const Text512& message_id_;
  EventLog* next_;
};

}  // namespace qm
