#include "config/stderr_event_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// Keeps what it is passed on.
class Next final : public EventLog {
 public:
  void event(std::string_view action, std::string_view text) override {
    seen.push_back(std::string(action) + " " + std::string(text));
  }
  void not_acting(std::string_view reason, std::string_view name) override {
    seen.push_back(std::string(reason) + " " + std::string(name));
  }
  void quarantined(std::string_view name) override { seen.push_back("stored " + std::string(name)); }
  void quarantine_failed(std::string_view diagnostic) override { seen.push_back(std::string(diagnostic)); }
  std::vector<std::string> seen;
};

TEST(StderrEventLog, LinesAsTheVerboseCommandLineWritesThem) {
  Text512 message_id("Message-ID: <a1@example.org>\r\n");
  Next next;
  StderrEventLog log(message_id, &next);
  testing::internal::CaptureStderr();
  log.event("skip", "[forged Delivered-To header]");
  // Without a saved line nothing follows "in ", not even a line end; the
  // text is written by its length, NUL bytes included.
  message_id.clear();
  log.event("rename", std::string_view("a\0b.exe", 7));
  log.not_acting("Can't rename inside ZIP", "dir/x.exe");
  log.quarantined("1797925793.M977431P31184R1.host");
  log.quarantine_failed("Error storing original in quarantine: cannot open");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "skip \"[forged Delivered-To header]\" in Message-ID: <a1@example.org>\r\n" +
                std::string("rename \"a\0b.exe\" in ", 20) +
                "WARNING: Not acting on file - Can't rename inside ZIP: dir/x.exe\n"
                "quarantine \"1797925793.M977431P31184R1.host\"\n");
  EXPECT_EQ(next.seen.size(), 5u);
}

}  // namespace
}  // namespace qm
