#include "engine/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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
const std::string kExe =
    "Subject: hi\n\n--b\nContent-Type: application/octet-stream; name=\"setup.exe\"\n\nAAAA\n--b--\n";
const std::string kStamp = "X-Filtered-With: quillmoth 1.2.4\n";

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
    RunState run = qmtest::default_run([&](RunState& r) { r.settings.filter_action = c.action; });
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

}  // namespace
}  // namespace qm
