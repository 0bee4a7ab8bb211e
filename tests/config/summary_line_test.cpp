// The summary line in both forms: which fields appear, how texts from the
// message are escaped so that they stay one value, and the bound on the
// line's length.
#include "config/summary_line.h"

#include <gtest/gtest.h>

#include <string>

#include "config/syslog_event_log.h"

namespace qm {
namespace {

MessageSummary filtered_summary() {
  MessageSummary s;
  s.outcome = "filtered";
  s.message_id = "<20261222.4711@mail.example.org>";
  s.counters = {3, 0, 1, 1, 2};
  s.names = {{"rename", "setup.exe"}, {"delete", "[encoded attachment body]"}, {"rename", "b.pif"}};
  s.quarantine = "1797925793.M977431P31184R00.vm";
  return s;
}

TEST(SummaryLine, FieldsInBothForms) {
  MessageSummary delivered;
  delivered.outcome = "delivered";
  MessageSummary many = filtered_summary();
  many.names_left_out = 4;
  const struct {
    const char* what;
    MessageSummary summary;
    const char* queue_id;
    const char* keyvalue;
    const char* json;
  } cases[] = {
      {"nothing filtered, no queue id, no Message-ID", delivered, "",
       "summary: outcome=delivered filtered=0 renamed=0 deleted=0 banned=0 exec=0",
       R"({"outcome":"delivered","filtered":0,"renamed":0,"deleted":0,"banned":0,"exec":0})"},
      {"names grouped by action, quarantine file, queue id", filtered_summary(), "4QX1",
       R"(summary: queue_id="4QX1" message_id="<20261222.4711@mail.example.org>" outcome=filtered filtered=3 )"
       R"(renamed=2 deleted=1 banned=0 exec=1 quarantine="1797925793.M977431P31184R00.vm" rename="setup.exe" )"
       R"(rename="b.pif" delete="[encoded attachment body]")",
       R"({"queue_id":"4QX1","message_id":"<20261222.4711@mail.example.org>","outcome":"filtered","filtered":3,)"
       R"("renamed":2,"deleted":1,"banned":0,"exec":1,"quarantine":"1797925793.M977431P31184R00.vm",)"
       R"("rename":["setup.exe","b.pif"],"delete":["[encoded attachment body]"]})"},
      {"names the engine left out are counted", many, "",
       R"(summary: message_id="<20261222.4711@mail.example.org>" outcome=filtered filtered=3 renamed=2 deleted=1 )"
       R"(banned=0 exec=1 quarantine="1797925793.M977431P31184R00.vm" rename="setup.exe" rename="b.pif" )"
       R"(delete="[encoded attachment body]" names_left_out=4)",
       R"({"message_id":"<20261222.4711@mail.example.org>","outcome":"filtered","filtered":3,"renamed":2,)"
       R"("deleted":1,"banned":0,"exec":1,"quarantine":"1797925793.M977431P31184R00.vm",)"
       R"("rename":["setup.exe","b.pif"],"delete":["[encoded attachment body]"],"names_left_out":4})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(format_summary(c.summary, c.queue_id, LogFormat::keyvalue), c.keyvalue);
    EXPECT_EQ(format_summary(c.summary, c.queue_id, LogFormat::json), c.json);
  }
}

// A name is one value whatever it holds: quotes, blanks, "=", backslashes
// and control bytes cannot end it or start another key, and JSON gets
// valid UTF-8 only (other bytes as the characters of their values).
TEST(SummaryLine, TextsFromTheMessageStayOneValue) {
  const struct {
    const char* what;
    std::string name;
    const char* keyvalue;  // the rename field
    const char* json;      // the rename array
  } cases[] = {
      {"a forged key", R"(a.exe" outcome=delivered x=")", R"(rename="a.exe\" outcome=delivered x=\"")",
       R"("rename":["a.exe\" outcome=delivered x=\""])"},
      {"a forged JSON member", R"(a"],"outcome":"delivered)", R"(rename="a\"],\"outcome\":\"delivered")",
       R"("rename":["a\"],\"outcome\":\"delivered"])"},
      {"backslashes", R"(a\"b\)", R"(rename="a\\\"b\\")", R"("rename":["a\\\"b\\"])"},
      {"line ends, tab, NUL, DEL, ESC", std::string("a\nb\r\tc\0d\x7f\x1b", 10), R"(rename="a\x0ab\x0d\x09c\x00d\x7f\x1b")",
       R"("rename":["a\nb\r\tc\u0000d\u007f\u001b"])"},
      {"valid UTF-8 passes", "r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x8e.exe",
       "rename=\"r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x8e.exe\"",
       "\"rename\":[\"r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\x8e.exe\"]"},
      {"bytes that are not UTF-8", "a\xe9\xc3(\xed\xa0\x80\xc0\xaf\xf8.exe",
       "rename=\"a\xe9\xc3(\xed\xa0\x80\xc0\xaf\xf8.exe\"",
       R"("rename":["a\u00e9\u00c3(\u00ed\u00a0\u0080\u00c0\u00af\u00f8.exe"])"},
      {"a sequence cut at the end", "a\xe2\x82", "rename=\"a\xe2\x82\"", R"("rename":["a\u00e2\u0082"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageSummary s;
    s.outcome = "filtered";
    s.names = {{"rename", c.name}};
    const std::string kv = format_summary(s, "", LogFormat::keyvalue);
    const std::string json = format_summary(s, "", LogFormat::json);
    EXPECT_EQ(kv.substr(kv.find(" rename=") + 1), c.keyvalue);
    EXPECT_EQ(json.substr(json.find(",\"rename\":") + 1), std::string(c.json) + "}");
  }
}

// A text whose quoted form just fits its room is written whole; one byte
// more and it is cut, within the same room.
TEST(SummaryLine, TextThatJustFitsIsWhole) {
  const struct {
    const char* what;
    std::string text;
    bool cut;
  } cases[] = {
      {"118 bytes", std::string(118, 'x'), false},
      {"119 bytes", std::string(119, 'x'), true},
      {"59 escaped quotes", std::string(59, '"'), false},
      {"60 escaped quotes", std::string(60, '"'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MessageSummary s;
    s.outcome = "filtered";
    s.names = {{"rename", c.text}};
    std::string whole;
    for (char ch : c.text) whole += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    const std::string line = format_summary(s, "", LogFormat::keyvalue);
    const std::string value = line.substr(line.find(" rename=") + 8);
    EXPECT_LE(value.size(), 120u);
    if (c.cut)
      EXPECT_EQ(value.substr(value.size() - 4), "...\"");
    else
      EXPECT_EQ(value, "\"" + whole + "\"");
  }
  MessageSummary s;
  s.outcome = "delivered";
  s.message_id = "<" + std::string(246, 'm') + ">";  // 250 bytes with the quotes
  EXPECT_NE(format_summary(s, "", LogFormat::json).find("\"" + s.message_id + "\""), std::string::npos);
}

// Long texts are cut inside their quotes, never inside an escape or a
// UTF-8 sequence; names that no longer fit are counted; the line keeps
// its form within the bound.
TEST(SummaryLine, BoundedLength) {
  MessageSummary s;
  s.outcome = "filtered";
  s.message_id = std::string(2000, '"');
  s.quarantine = std::string(300, 'q');
  for (int i = 0; i < 40; ++i) s.names.push_back({i % 2 ? "delete" : "rename", std::string(255, '\x01')});
  s.names.push_back({"rename", std::string(100, 'x') + "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"});
  s.names_left_out = 5;
  for (LogFormat format : {LogFormat::keyvalue, LogFormat::json}) {
    SCOPED_TRACE(log_format_name(format));
    const std::string line = format_summary(s, std::string(100, 'i'), format);
    EXPECT_LE(line.size(), kMaxSummaryLine);
    const bool json = format == LogFormat::json;
    // The quoted message id: escaped quotes only, then "..." and the closing quote.
    const std::string id = json ? "\"message_id\":\"" : "message_id=\"";
    const std::size_t at = line.find(id) + id.size();
    const std::size_t end = line.find("...\"", at);
    ASSERT_NE(end, std::string::npos) << line;
    EXPECT_EQ(line.substr(at, end - at).find_first_not_of("\\\""), std::string::npos);
    EXPECT_EQ((end - at) % 2, 0u);
    // 64 bytes with the quotes.
    EXPECT_NE(line.find(std::string(json ? "\"queue_id\":\"" : "queue_id=\"") + std::string(59, 'i') + "...\""),
              std::string::npos);
    // Each name cut after whole escapes; some fit, the others counted.
    const std::string one = json ? "\\u0001" : "\\x01";
    const std::size_t first = line.find(one);
    ASSERT_NE(first, std::string::npos);
    const std::size_t cut = line.find("...\"", first);
    EXPECT_EQ((cut - first) % one.size(), 0u);
    EXPECT_NE(line.find(json ? "\"names_left_out\":" : " names_left_out="), std::string::npos);
    const std::size_t shown_names = [&] {
      std::size_t n = 0;
      for (std::size_t p = line.find(one); p != std::string::npos; p = line.find("...\"", p) + 4, p = line.find(one, p))
        ++n;
      return n;
    }();
    const std::string count = line.substr(line.rfind(json ? ":" : "=") + 1);
    EXPECT_EQ(std::stoul(count), 41 + 5 - shown_names) << line;
    EXPECT_EQ(line.back(), json ? '}' : count.back());
  }
}

// The front end's log keeps the engine's summary until it writes the line
// with its own outcome, once; without one it writes the outcome alone.
TEST(SummaryLine, SyslogEventLogWritesTheKeptSummary) {
  std::vector<std::string> lines;
  SyslogEventLog log([&](int, std::string_view line) { lines.emplace_back(line); });
  log.set_format(LogFormat::json);
  log.set_queue_id("4QX1");
  MessageSummary s;
  s.outcome = "filtered";
  s.names = {{"rename", "setup.exe"}};
  log.message_done(s);
  log.summary("failed");
  log.summary("failed");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"queue_id":"4QX1","outcome":"failed","filtered":0,"renamed":0,"deleted":0,"banned":0,)"
                      R"("exec":0,"rename":["setup.exe"]})");
  EXPECT_EQ(lines[1], R"({"queue_id":"4QX1","outcome":"failed","filtered":0,"renamed":0,"deleted":0,"banned":0,"exec":0})");
}

}  // namespace
}  // namespace qm
