/*
 * Turns filter events, failures and notices into system log lines of the mail facility. These pass
 * through one routine that puts the queue id in front, escapes and cuts the text, and hands it to
 * a replaceable writer. The summary takes another path: message_done only stores the record, and a
 * later call to summary adds the final outcome, writes the line and clears the record.
 */
#include "config/syslog_event_log.h"

#include <syslog.h>

#include "config/summary_line.h"

namespace qm {

namespace {

// Longer lines are cut: a syslog line has a bounded length anyway, and a
// crafted file name must not make one line of megabytes.
constexpr std::size_t kMaxLine = 900;

// The backslash is escaped too, so a literal "\x0a" in a name cannot be mistaken for an escaped
// line feed. Bytes from 0x80 up pass unchanged.
void append_safe(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
}

}  // namespace

SyslogEventLog::SyslogEventLog() : writer_(write_to_syslog) {}
SyslogEventLog::SyslogEventLog(LineWriter writer) : writer_(std::move(writer)) {}

// The text goes in as an argument, not as the format, so a "%" in a file name stays plain text.
void SyslogEventLog::write_to_syslog(int priority, std::string_view line) {
  ::syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
}

// The id is also kept unescaped, because format_summary does its own escaping.
void SyslogEventLog::set_queue_id(std::string_view queue_id) {
  queue_id_ = queue_id;
  prefix_.clear();
  if (queue_id.empty()) return;
  append_safe(prefix_, queue_id);
  prefix_ += ": ";
}

// The cut comes after escaping, so the limit covers the prefix and the expanded bytes.
void SyslogEventLog::line(int priority, std::initializer_list<std::string_view> parts) {
  std::string text = prefix_;
  for (std::string_view part : parts) append_safe(text, part);
  if (text.size() > kMaxLine) text.resize(kMaxLine);
  writer_(priority, text);
}

void SyslogEventLog::event(std::string_view action, std::string_view text) {
  line(LOG_MAIL | LOG_NOTICE, {action, " \"", text, "\""});
}

void SyslogEventLog::not_acting(std::string_view reason, std::string_view name) {
  line(LOG_MAIL | LOG_WARNING, {"not acting on file - ", reason, ": ", name});
}

void SyslogEventLog::quarantined(std::string_view name) { line(LOG_MAIL | LOG_NOTICE, {"quarantine \"", name, "\""}); }

void SyslogEventLog::quarantine_failed(std::string_view diagnostic) { line(LOG_MAIL | LOG_ERR, {diagnostic}); }

void SyslogEventLog::failure(std::string_view what) { line(LOG_MAIL | LOG_ERR, {what}); }

void SyslogEventLog::notice(std::string_view what) { line(LOG_MAIL | LOG_INFO, {what}); }

void SyslogEventLog::message_done(const MessageSummary& summary) { pending_ = summary; }

// No prefix here: the queue id is a field of the summary itself. The reset keeps one message's
// counts and names out of the next summary.
void SyslogEventLog::summary(std::string_view outcome) {
  pending_.outcome = outcome;
  writer_(LOG_MAIL | LOG_INFO, format_summary(pending_, queue_id_, format_));
  pending_ = MessageSummary{};
}

}  // namespace qm
