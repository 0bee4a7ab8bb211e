// The system log lines: queue id prefix, event and failure forms, and bytes
// from the mail that could break a log line.
#include "config/syslog_event_log.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

namespace qm {
namespace {

TEST(SyslogEventLog, LinesCarryTheQueueIdAndSafeBytes) {
  std::vector<std::pair<int, std::string>> lines;
  SyslogEventLog log([&](int priority, std::string_view line) { lines.emplace_back(priority, line); });
  log.event("rename", "setup.exe");
  log.set_queue_id("4QX1");
  log.event("delete", std::string_view("a\nb\0c\\.exe", 10));
  log.not_acting("name too long", "x.exe");
  log.failure("cannot write the spool file: File too large");
  log.quarantined("1797925793.M977431P31184R00.vm");
  log.quarantine_failed("Error storing original in quarantine: cannot open /q: Not a directory");
  log.set_queue_id("");
  log.notice("refused");
  log.event("rename", std::string(5000, 'n'));
  const std::vector<std::pair<int, std::string>> expected = {
      {LOG_MAIL | LOG_NOTICE, "rename \"setup.exe\""},
      {LOG_MAIL | LOG_NOTICE, "4QX1: delete \"a\\x0ab\\x00c\\x5c.exe\""},
      {LOG_MAIL | LOG_WARNING, "4QX1: not acting on file - name too long: x.exe"},
      {LOG_MAIL | LOG_ERR, "4QX1: cannot write the spool file: File too large"},
      {LOG_MAIL | LOG_NOTICE, "4QX1: quarantine \"1797925793.M977431P31184R00.vm\""},
      {LOG_MAIL | LOG_ERR, "4QX1: Error storing original in quarantine: cannot open /q: Not a directory"},
      {LOG_MAIL | LOG_INFO, "refused"},
  };
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(std::vector(lines.begin(), lines.end() - 1), expected);
  EXPECT_LT(lines.back().second.size(), 1000u);
}

// A message that ends without its summary (aborted) leaves nothing of its
// own in the next message's line.
TEST(SyslogEventLog, AForgottenSummaryLeavesNothingBehind) {
  std::vector<std::string> lines;
  SyslogEventLog log([&](int, std::string_view line) { lines.emplace_back(line); });
  log.summary("failed");
  MessageSummary done;
  done.message_id = "<a@b>";
  done.counters.filtered_count = 2;
  done.names.push_back({"rename", "x.exe"});
  log.message_done(done);
  log.forget_summary();
  log.summary("failed");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], lines[0]);
}

}  // namespace
}  // namespace qm
