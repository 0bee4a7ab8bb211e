#include "engine/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/version.h"
#include "delivery/delivery_pass.h"
#include "support/filter_harness.h"
#include "support/program_runner.h"

namespace qm {
namespace {

// An output that records how the engine used it.
class RecordingOutput final : public MessageOutput {
 public:
  explicit RecordingOutput(int fd) : fd_(fd) {}
  int open() override {
    ++opened;
    return fd_;
  }
  bool close(bool complete) override {
    closed_complete.push_back(complete);
    return accept;
  }
  int opened = 0;
  std::vector<bool> closed_complete;
  bool accept = true;

 private:
  int fd_;
};

struct Files {
  FILE* in = std::tmpfile();
  FILE* spool = std::tmpfile();
  FILE* out = std::tmpfile();
  explicit Files(const std::string& message) {
    std::fwrite(message.data(), 1, message.size(), in);
    std::fflush(in);
    std::rewind(in);
  }
  ~Files() {
    for (FILE* f : {in, spool, out}) std::fclose(f);
  }
  std::string output() const {
    std::string s(static_cast<std::size_t>(::lseek(fileno(out), 0, SEEK_END)), '\0');
    if (!s.empty() && ::pread(fileno(out), s.data(), s.size(), 0) < 0) s.clear();
    return s;
  }
};

const std::string kPlain = "Subject: hi\n\nbody\n";
const std::string kExe = "Subject: hi\n\n--b\nContent-Type: application/octet-stream; name=\"setup.exe\"\n\nAAAA\n--b--\n";
const std::string kStamp = std::string("X-Filtered-With: ") + kVersionText + "\n";

TEST(Engine, OutcomesAndWhatTheOutputSaw) {
  const struct {
    const char* what;
    const std::string& message;
    FilterAction action;
    Outcome outcome;
    int opened;
  } cases[] = {
      {"nothing to filter", kPlain, FilterAction::rename, Outcome::delivered, 1},
      {"a renamed attachment", kExe, FilterAction::rename, Outcome::filtered, 1},
      {"a kill never opens the output", kExe, FilterAction::kill, Outcome::killed, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files f(c.message);
    RunState run = qmtest::default_run([&](qmtest::RunConfig& r) { r.settings.filter_action = c.action; });
    RecordingOutput output(fileno(f.out));
    EXPECT_EQ(filter_message(run, fileno(f.in), fileno(f.spool), output), c.outcome);
    EXPECT_EQ(output.opened, c.opened);
    EXPECT_EQ(output.closed_complete, std::vector<bool>(static_cast<std::size_t>(c.opened), true));
    EXPECT_EQ(f.output().empty(), c.opened == 0);
    if (c.opened) {
      EXPECT_NE(f.output().find(kStamp), std::string::npos);
    }
  }
}

// The body after the first blank line, or nothing.
std::string body_of(const std::string& message) {
  const std::size_t lf = message.find("\n\n");
  return lf == std::string::npos ? std::string() : message.substr(lf + 2);
}

// What the milter relies on: when the plan says the body goes out as it
// came, it does, byte for byte; and a body that changes is never missed.
TEST(Engine, ThePlanTellsWhetherTheBodyChanged) {
  const struct {
    const char* what;
    std::string message;
    FilterAction action;
    const char* config;  // a setting for the run: "zip", "warn" or none
    bool may_change;
  } cases[] = {
      {"nothing to filter", kPlain, FilterAction::rename, "", false},
      {"a renamed part header in the body", kExe, FilterAction::rename, "", true},
      {"a deleted body", kExe, FilterAction::delete_, "", true},
      {"a rewritten header block in the message header only",
       "Content-Type: text/plain; name=\"a.exe\"\nSubject: s\n\nbody\n", FilterAction::rename, "", false},
      {"a filtered message with a warning text", kExe, FilterAction::rename, "warn", true},
      {"a begin line whose block eats the blank line of the header", "Subject: s\nbegin 644 x.exe\n\nM5&AE\nend\nafter\n",
       FilterAction::delete_, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files f(c.message);
    RunState run = qmtest::default_run([&](qmtest::RunConfig& r) {
      r.settings.filter_action = c.action;
      if (std::string(c.config) == "warn") r.settings.warning_text = std::string("filtered");
    });
    RecordingOutput output(fileno(f.out));
    filter_message(run, fileno(f.in), fileno(f.spool), output);
    EXPECT_EQ(delivery_may_change_body(run), c.may_change);
    if (!delivery_may_change_body(run)) {
      EXPECT_EQ(body_of(f.output()), body_of(c.message));
    }
  }
}

TEST(Engine, FailuresAreTemporary) {
  {
    SCOPED_TRACE("the output cannot be opened");
    Files f(kPlain);
    RunState run = qmtest::default_run();
    RecordingOutput output(-1);
    EXPECT_EQ(filter_message(run, fileno(f.in), fileno(f.spool), output), Outcome::failed);
  }
  {
    SCOPED_TRACE("the output refuses the message");
    Files f(kPlain);
    RunState run = qmtest::default_run();
    RecordingOutput output(fileno(f.out));
    output.accept = false;
    EXPECT_EQ(filter_message(run, fileno(f.in), fileno(f.spool), output), Outcome::failed);
  }
  {
    SCOPED_TRACE("the output cannot be written: closed as incomplete");
    Files f(kPlain);
    RunState run = qmtest::default_run();
    int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    RecordingOutput output(full);
    EXPECT_EQ(filter_message(run, fileno(f.in), fileno(f.spool), output), Outcome::failed);
    EXPECT_EQ(output.closed_complete, std::vector<bool>{false});
    ::close(full);
  }
  {
    SCOPED_TRACE("the input cannot be read: the output is never opened");
    qmtest::TempDir dir;
    int input = ::open(dir.path().c_str(), O_RDONLY);  // a directory: every read fails
    ASSERT_GE(input, 0);
    Files f("");
    RunState run = qmtest::default_run();
    RecordingOutput output(fileno(f.out));
    EXPECT_EQ(filter_message(run, input, fileno(f.spool), output), Outcome::failed);
    EXPECT_EQ(output.opened, 0);
    ::close(input);
  }
}

// The record of one message can be used again for the next: what the
// engine counted for one message does not leak into the next.
TEST(Engine, OneRecordForManyMessages) {
  RunState run = qmtest::default_run();
  for (const std::string* m : {&kExe, &kPlain}) {
    Files f(*m);
    DescriptorOutput output(fileno(f.out));
    Outcome got = filter_message(run, fileno(f.in), fileno(f.spool), output);
    EXPECT_EQ(got, m == &kExe ? Outcome::filtered : Outcome::delivered);
    EXPECT_NE(f.output().find(m == &kExe ? "count=1" : "count=0"), std::string::npos);
  }
}

// The names a directory holds.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator(); ++it)
    names.push_back(it->path().filename().string());
  return names;
}

class RecordingLog final : public EventLog {
 public:
  void event(std::string_view, std::string_view) override {}
  void not_acting(std::string_view, std::string_view) override {}
  void quarantined(std::string_view name) override { stored.assign(name); }
  void quarantine_failed(std::string_view diagnostic) override { failure.assign(diagnostic); }
  std::string stored, failure;
};

// Which messages leave their original in the quarantine, byte for byte, and
// how the record, the event log and the delivered message name it. One
// record serves all the messages, as in the milter.
TEST(EngineQuarantine, StoresOriginalsOfMessagesThatLostContent) {
  // Past the attachment, more than the reader takes in one block: a kill
  // stops reading early, and the original must still be whole.
  const std::string killed = kExe + std::string(300000, 'k') + std::string("\0\r\n", 3);
  const std::string exe_body =
      "Subject: hi\n\n--b\nContent-Type: application/octet-stream; name=\"a.dat\"\n\nTVqQAAMA\n--b--\n";
  const struct {
    const char* what;
    const std::string& message;
    FilterAction action;
    Outcome outcome;
    bool stored;
  } cases[] = {
      {"a deleted attachment", kExe, FilterAction::delete_, Outcome::filtered, true},
      {"a body deleted for an executable signature", exe_body, FilterAction::rename, Outcome::filtered, true},
      {"a killed message", killed, FilterAction::kill, Outcome::killed, true},
      {"a renamed attachment", kExe, FilterAction::rename, Outcome::filtered, false},
      {"nothing to filter", kPlain, FilterAction::rename, Outcome::delivered, false},
  };
  qmtest::TempDir quarantine;
  RecordingLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files f(c.message);
    RunState run = qmtest::default_run([&](qmtest::RunConfig& r) {
      r.settings.quarantine_dir.assign(quarantine.path());
      r.settings.filter_action = c.action;
    });
    run.log = &log;
    log.stored.clear();
    const auto before = names_in(quarantine.path() + "/new");
    DescriptorOutput output(fileno(f.out));
    EXPECT_EQ(filter_message(run, fileno(f.in), fileno(f.spool), output), c.outcome);
    EXPECT_TRUE(names_in(quarantine.path() + "/tmp").empty());
    const auto after = names_in(quarantine.path() + "/new");
    ASSERT_EQ(after.size(), before.size() + (c.stored ? 1 : 0));
    if (!c.stored) {
      EXPECT_TRUE(run.quarantine_name.empty());
      EXPECT_EQ(f.output().find("X-QuillMoth-Quarantine"), std::string::npos);
      continue;
    }
    const std::string name(run.quarantine_name.view());
    EXPECT_EQ(qmtest::read_file(quarantine.path() + "/new/" + name), c.message);
    EXPECT_EQ(log.stored, name);
    // The field follows the information line.
    if (c.outcome != Outcome::killed) {
      EXPECT_NE(f.output().find("count=1 (filtered)\nX-QuillMoth-Quarantine: " + name + "\n"), std::string::npos)
          << f.output();
    }
  }
}

// A field that arrived with the message could name another message's
// original: with a quarantine it is renamed like the old stamps; without
// one the message passes as it always did.
TEST(EngineQuarantine, ForgedFieldIsRenamed) {
  const std::string forged = "X-QuillMoth-Quarantine: ../../etc/passwd\n" + kExe;
  for (bool with_quarantine : {true, false}) {
    SCOPED_TRACE(with_quarantine);
    qmtest::TempDir quarantine;
    Files f(forged);
    RunState run = qmtest::default_run([&](qmtest::RunConfig& r) {
      if (with_quarantine) r.settings.quarantine_dir.assign(quarantine.path());
    });
    DescriptorOutput output(fileno(f.out));
    EXPECT_EQ(filter_message(run, fileno(f.in), fileno(f.spool), output), Outcome::filtered);
    const std::string out = f.output();
    EXPECT_EQ(out.find("Old-X-QuillMoth-Quarantine: ../../etc/passwd\n") != std::string::npos, with_quarantine);
    EXPECT_EQ(out.rfind("X-QuillMoth-Quarantine: ../../etc/passwd\n", 0) == 0, !with_quarantine);
  }
}

// A quarantine that cannot take the file fails only the messages whose
// original it had to keep: they are never delivered.
TEST(EngineQuarantine, FailureToStoreFailsTheMessage) {
  qmtest::TempDir dir;
  const std::string not_a_dir = dir.file("plain", "x") + "/q";
  for (FilterAction action : {FilterAction::delete_, FilterAction::kill, FilterAction::rename}) {
    SCOPED_TRACE(filter_action_name(action));
    Files f(kExe);
    RecordingLog log;
    RunState run = qmtest::default_run([&](qmtest::RunConfig& r) {
      r.settings.filter_action = action;
      r.settings.quarantine_dir.assign(not_a_dir);
    });
    run.log = &log;
    RecordingOutput output(fileno(f.out));
    testing::internal::CaptureStderr();
    const Outcome got = filter_message(run, fileno(f.in), fileno(f.spool), output);
    const std::string err = testing::internal::GetCapturedStderr();
    if (action == FilterAction::rename) {
      EXPECT_EQ(got, Outcome::filtered);
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(got, Outcome::failed);
    EXPECT_EQ(output.opened, 0);
    const std::string diagnostic = "Error storing original in quarantine: cannot open " + not_a_dir + ": Not a directory";
    EXPECT_EQ(err, diagnostic + "\n");
    EXPECT_EQ(log.failure, diagnostic);
    EXPECT_TRUE(run.quarantine_name.empty());
  }
}

// What the engine hands the front end's log when a message is done: the
// outcome it returns, the counters, the Message-ID's value, the quarantine
// file and the renamed and deleted names in the order of the events (the
// events themselves still reach the log). Without a log there is nothing
// to hand over; with one, the record points at it again afterwards.
TEST(EngineSummary, HandsTheSummaryToTheLog) {
  class SummaryLog final : public EventLog {
   public:
    void event(std::string_view action, std::string_view text) override {
      events.push_back(std::string(action) + " " + std::string(text));
    }
    void not_acting(std::string_view, std::string_view) override {}
    void message_done(const MessageSummary& s) override { summaries.push_back(s); }
    std::vector<std::string> events;
    std::vector<MessageSummary> summaries;
  };
  const std::string two =
      "Message-ID:  <m1@example.org> \r\nSubject: hi\n\n--b\n"
      "Content-Type: application/octet-stream; name=\"setup.exe\"\n\nAAAA\n--b\n"
      "Content-Type: application/octet-stream; name=\"a.dat\"\n\nTVqQAAMA\n--b--\n";
  qmtest::TempDir quarantine;
  const struct {
    const char* what;
    const std::string& message;
    FilterAction action;
    bool output_accepts;
    Outcome outcome;
    std::vector<MessageSummary::Name> names;
    std::string message_id;
    bool stored;
  } cases[] = {
      {"renamed and deleted",
       two,
       FilterAction::rename,
       true,
       Outcome::filtered,
       {{"rename", "setup.exe"}, {"delete", "[encoded attachment body]"}},
       "<m1@example.org>",
       true},
      {"nothing to filter", kPlain, FilterAction::rename, true, Outcome::delivered, {}, "", false},
      {"killed", kExe, FilterAction::kill, true, Outcome::killed, {}, "", true},
      {"the output refuses it", kExe, FilterAction::rename, false, Outcome::failed, {{"rename", "setup.exe"}}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Files f(c.message);
    SummaryLog log;
    RunState run = qmtest::default_run([&](qmtest::RunConfig& r) {
      r.settings.filter_action = c.action;
      r.settings.quarantine_dir.assign(quarantine.path());
    });
    run.log = &log;
    RecordingOutput output(fileno(f.out));
    output.accept = c.output_accepts;
    EXPECT_EQ(filter_message(run, fileno(f.in), fileno(f.spool), output), c.outcome);
    EXPECT_EQ(run.log, &log);
    ASSERT_EQ(log.summaries.size(), 1u);
    const MessageSummary& s = log.summaries[0];
    EXPECT_EQ(s.outcome, outcome_name(c.outcome));
    EXPECT_EQ(s.names, c.names);
    EXPECT_EQ(s.message_id, c.message_id);
    EXPECT_EQ(s.counters.filtered_count, run.counters.filtered_count);
    EXPECT_EQ(s.counters.deleted_count, run.counters.deleted_count);
    EXPECT_EQ(s.quarantine, c.stored ? std::string(run.quarantine_name.view()) : "");
    EXPECT_EQ(log.events.size(), static_cast<std::size_t>(run.counters.filtered_count));
  }
}

// However many attachments a message has, the summary keeps a bounded
// number of names, each cut, and counts the others.
TEST(EngineSummary, NamesAreBounded) {
  std::string message = "Subject: hi\n\n";
  for (int i = 0; i < 100; ++i)
    message += "--b\nContent-Type: application/octet-stream; name=\"" + std::string(300, 'n') + std::to_string(i) +
               ".exe\"\n\nAAAA\n";
  message += "--b--\n";
  class SummaryLog final : public EventLog {
   public:
    void event(std::string_view, std::string_view) override {}
    void not_acting(std::string_view, std::string_view) override {}
    void message_done(const MessageSummary& s) override { summary = s; }
    MessageSummary summary;
  } log;
  Files f(message);
  RunState run = qmtest::default_run();
  run.log = &log;
  DescriptorOutput output(fileno(f.out));
  EXPECT_EQ(filter_message(run, fileno(f.in), fileno(f.spool), output), Outcome::filtered);
  const MessageSummary& s = log.summary;
  ASSERT_FALSE(s.names.empty());
  EXPECT_EQ(s.names.size() + s.names_left_out, static_cast<std::size_t>(run.counters.renamed_count));
  EXPECT_LT(s.names.size(), 100u);
  for (const auto& name : s.names) EXPECT_LE(name.text.size(), 255u);
}

}  // namespace
}  // namespace qm
