// The system log as an event log: one line for each filter event, for each
// attachment that could not be acted on, and for each failure or refusal a
// front end reports, prefixed with the message's queue id when the front
// end knows it; and one summary line for each message (config/summary_line.h),
// which carries the queue id as a field of its own. The lines go through a
// writer (syslog(3) unless another is given), so their form can be checked
// without a syslog daemon. Bytes that would break a log line (control
// bytes, NUL) are written as \xHH.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/event_log.h"
#include "core/settings.h"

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
  // The form of the summary lines; key=value unless set.
  void set_format(LogFormat format) { format_ = format; }

  void event(std::string_view action, std::string_view text) override;
  void not_acting(std::string_view reason, std::string_view name) override;
  void quarantined(std::string_view name) override;
  void quarantine_failed(std::string_view diagnostic) override;
  // Kept until summary() writes it.
  void message_done(const MessageSummary& summary) override;
  // A failure: the message was not delivered or not filtered.
  void failure(std::string_view what);
  // Anything else worth a line: a refused or discarded message, a summary.
  void notice(std::string_view what);
  // The summary line of the message at hand, with `outcome` as the front
  // end's last word on it: what the engine handed over (when it ran), or
  // no more than the outcome. Forgets the summary afterwards.
  void summary(std::string_view outcome);
  // Forgets what the engine handed over without writing it: the message
  // ended without a summary of its own (aborted by the mail system).
  void forget_summary() { pending_ = MessageSummary{}; }

  static void write_to_syslog(int priority, std::string_view line);

 private:
  void line(int priority, std::initializer_list<std::string_view> parts);

  LineWriter writer_;
  std::string prefix_;
  std::string queue_id_;
  LogFormat format_ = LogFormat::keyvalue;
  MessageSummary pending_;
};

}  // namespace qm
