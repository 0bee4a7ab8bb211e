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
};

}  // namespace qm
