// The system log as an event log: one line for each filter event, for each
// attachment that could not be acted on, and for each failure or refusal a
// front end reports, prefixed with the message's queue id when the front
// end knows it. The lines go through a writer (syslog(3) unless another is
// given), so their form can be checked without a syslog daemon. Bytes that
// would break a log line (control bytes, NUL) are written as \xHH.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/event_log.h"

namespace qm {

class SyslogEventLog final : public EventLog {
 public:
  // `priority` is a syslog priority with the mail facility.
  using LineWriter = std::function<void(int priority, std::string_view line)>;

  // Writes through syslog(3); the front end calls openlog for its ident.
  SyslogEventLog();
  explicit SyslogEventLog(LineWriter writer);

  // "ID: " before every following line; empty: no prefix.
  void set_queue_id(std::string_view queue_id);

  void event(std::string_view action, std::string_view text) override;
  void not_acting(std::string_view reason, std::string_view name) override;
  void quarantined(std::string_view name) override;
  void quarantine_failed(std::string_view diagnostic) override;
  // A failure: the message was not delivered or not filtered.
  void failure(std::string_view what);
  // Anything else worth a line: a refused or discarded message, a summary.
  void notice(std::string_view what);

  static void write_to_syslog(int priority, std::string_view line);

 private:
  void line(int priority, std::initializer_list<std::string_view> parts);

  LineWriter writer_;
  std::string prefix_;
};

}  // namespace qm
