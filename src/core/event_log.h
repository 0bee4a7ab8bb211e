// Where a front end wants the filter events of a message reported besides
// the verbose lines on standard error: the system log, for instance. The
// record of one message points at it; the events pass through as they are
// recorded, and the summary of the message when its filtering ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_counters.h"

namespace qm {

// What the filtering of one message came to, gathered from its events.
// Every text is the message's or the system's bytes as they are; the whole
// record is bounded (the engine keeps only so many names, each cut).
struct MessageSummary {
  // One renamed or deleted attachment: the action's printed name ("rename",
  // "delete") and the event text (a file name, or a bracketed description).
  struct Name {
    std::string action;
    std::string text;
    bool operator==(const Name&) const = default;
  };
  std::string outcome;     // "delivered", "filtered", "killed" or "failed"
  std::string message_id;  // the Message-ID field's value, trimmed; empty: none
  RunCounters counters;
  std::vector<Name> names;         // in the order of the events
  std::size_t names_left_out = 0;  // renamed or deleted beyond the bound
  std::string quarantine;          // the file under quarantine_dir/new/; empty: none
};

class EventLog {
 public:
  virtual ~EventLog() = default;
  // One recorded event: the action's printed name and the event text (a
  // file name, or a bracketed description such as "[encoded attachment body]").
  virtual void event(std::string_view action, std::string_view text) = 0;
  // An attachment matched but could not be acted on: why, and its name.
  virtual void not_acting(std::string_view reason, std::string_view name) = 0;
  // The original of the message was stored in the quarantine under `name`
  // (a file of quarantine_dir/new/).
  virtual void quarantined(std::string_view /*name*/) {}
  // The original could not be stored, so the message fails for now: the
  // diagnostic, one line without its line end.
  virtual void quarantine_failed(std::string_view /*diagnostic*/) {}
  // The filtering of the message has ended, as `summary` tells. What the
  // front end makes of the message afterwards may still change its outcome.
  virtual void message_done(const MessageSummary& /*summary*/) {}
};

}  // namespace qm
