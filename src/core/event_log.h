// Where a front end wants the filter events of a message reported besides
// the verbose lines on standard error: the system log, for instance. The
// record of one message points at it; the events pass through as they are
// recorded.
#pragma once

#include <string_view>

namespace qm {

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
};

}  // namespace qm
