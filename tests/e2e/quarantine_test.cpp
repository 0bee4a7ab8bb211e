// End-to-end runs with quarantine_dir set: which originals are kept, what
// the delivered message and the verbose lines say, every way storing can
// fail (the message is then neither delivered nor lost), a run killed in the
// middle, and many runs at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runner.h"

namespace {

namespace fs = std::filesystem;
using qmtest::ProgramRun;
using qmtest::read_file;
using qmtest::run_quillmoth;

// An .exe attachment of about 150 KB, more than one read of the program,
// with CR LF line ends and NUL bytes in the text part: the stored original
// must be these bytes exactly.
std::string exe_message() {
  std::string m =
      "From: a@example.org\r\nMessage-ID: <q@example.org>\r\nSubject: s\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: text/plain\r\n\r\nnul @ byte\r\n--b\r\n"
      "Content-Type: application/octet-stream; name=\"setup.exe\"\r\n\r\n";
  // The NUL is patched in afterwards because text appended from a C literal would end at it; the
  // byte replaced is the @ in "nul @ byte".
  m[m.find("nul ") + 4] = '\0';
  // Each line is 36 characters plus CR LF, so the loop adds 4000 * 38 = 152000 bytes.
  for (int i = 0; i < 4000; ++i) m += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\r\n";
  return m + "--b--\r\n";
}

// A directory that cannot be opened gives an empty list, not an error, so an empty result does not
// tell a missing directory from an empty one. The order of the names is unspecified.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it)
    names.push_back(it->path().filename().string());
  return names;
}

// QM_TEST_BINARY in the environment takes precedence over the built-in QM_BINARY; an empty value
// counts as unset.
std::string binary() {
  const char* env = std::getenv("QM_TEST_BINARY");
  return env && *env ? env : QM_BINARY;
}

// A scratch directory with a config file that sets only quarantine_dir. It creates q but neither
// q/tmp nor q/new, which leaves a test free to plant something under those names before the run.
struct Quarantined {
  // Must stay the first member: the initializer of path calls dir.path(), and members are
  // initialized in declaration order.
  qmtest::TempDir dir;
  std::string path = dir.path() + "/q";
  std::string conf;
  explicit Quarantined(const std::string& quarantine_path = "") {
    // With a path given, the config points there and the q directory made below goes unused.
    if (!quarantine_path.empty()) path = quarantine_path;
    fs::create_directory(dir.path() + "/q");
    conf = dir.file("q.conf", "quarantine_dir " + path + "\n");
  }
};

// The action decides whether the original is stored, and -e changes only the exit status. Every
// row must name its action first, since the expected event line is built from options[0].
TEST(Quarantine, KeepsTheOriginalOfMessagesThatLostContent) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    int status;
    bool stored;
    bool delivered;
  } cases[] = {
      {"a deleted attachment", {"-d"}, 0, true, true},  {"a deleted attachment, -e", {"-d", "-e"}, 77, true, true},
      {"a killed message", {"-k"}, 0, true, false},     {"a killed message, -e", {"-k", "-e"}, 77, true, false},
      {"a renamed attachment", {"-r"}, 0, false, true},
  };
  const std::string message = exe_message();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Quarantined q;
    ProgramRun run;
    run.args = {"-c", q.conf, "-v"};
    run.args.insert(run.args.end(), c.options.begin(), c.options.end());
    run.input = message;
    run.input_through_pipe = true;
    const auto r = run_quillmoth(run);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.input_consumed);
    EXPECT_TRUE(names_in(q.path + "/tmp").empty());
    const auto stored = names_in(q.path + "/new");
    // Fatal on a mismatch, because stored[0] is read further down.
    ASSERT_EQ(stored.size(), c.stored ? 1u : 0u);
    EXPECT_EQ(r.out.empty(), !c.delivered);
    if (!c.stored) {
      EXPECT_EQ(r.out.find("X-QuillMoth-Quarantine"), std::string::npos);
      // The quote in the pattern keeps it from matching the setting name quarantine_dir.
      EXPECT_EQ(r.err.find("quarantine \""), std::string::npos);
      continue;
    }
    const std::string& name = stored[0];
    EXPECT_EQ(read_file(q.path + "/new/" + name), message);
    // The verbose line follows the event lines.
    const std::string action = c.options[0] == "-k" ? "kill" : "delete";
    // The event line ends in CR LF because it repeats the Message-ID line with the line end it had
    // in the message; the quarantine line ends in a plain LF.
    EXPECT_NE(r.err.find(action + " \"setup.exe\" in Message-ID: <q@example.org>\r\nquarantine \"" + name + "\"\n"),
              std::string::npos)
        << r.err;
    if (c.delivered) {
      EXPECT_NE(r.out.find("(filtered)\nX-QuillMoth-Quarantine: " + name + "\n"), std::string::npos) << r.out;
    }
  }
}

// Storing fails: the run is a temporary failure, nothing is delivered,
// nothing reaches new/ and nothing planted is followed or overwritten.
TEST(Quarantine, FailureToStoreIsATemporaryFailure) {
  const struct {
    const char* what;
    bool under_a_file;  // the quarantine path goes through a regular file
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // in as arguments.
    void (*prepare)(const std::string& q, const std::string& victim, ProgramRun& run);
    const char* diagnostic;  // null: none required
  } cases[] = {
      {"the directory lies under a regular file", true, [](const std::string&, const std::string&, ProgramRun&) {},
       ": Not a directory\n"},
      // The spool holds the whole message as well, and may fail first: then
      // no diagnostic of the quarantine's is owed.
      {"a file size limit below the message", false,
       [](const std::string&, const std::string&, ProgramRun& run) {
         run.in_child = [] {
           // 64 KiB is 65536 bytes, less than half of the message, so no file can take it whole.
           rlimit limit{64 * 1024, 64 * 1024};
           setrlimit(RLIMIT_FSIZE, &limit);
         };
       },
       nullptr},
      {"tmp is a planted symlink", false,
       [](const std::string& q, const std::string& victim, ProgramRun&) {
         // The target comes first, then the link. It points at a real directory, so following the
         // link would succeed: only a program that refuses links reports "Not a directory".
         fs::create_directory_symlink(victim, q + "/tmp");
       },
       "/q/tmp: Not a directory\n"},
      {"new is a planted symlink", false,
       [](const std::string& q, const std::string& victim, ProgramRun&) {
         fs::create_directory_symlink(victim, q + "/new");
       },
       "/q/new: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The target of the planted links. Its single file must come through each row with its name
    // and content unchanged.
    qmtest::TempDir victim;
    const std::string kept = victim.file("kept", "keep me");
    qmtest::TempDir plain_dir;
    // A path such as plain/q, where plain is a regular file, can be neither opened nor created.
    Quarantined q(c.under_a_file ? plain_dir.file("plain", "x") + "/q" : "");
    ProgramRun run;
    run.args = {"-c", q.conf, "-d"};
    run.input = exe_message();
    // Runs after q exists, since the links are made inside it, and before the program starts,
    // since one row alters the run itself.
    c.prepare(q.path, victim.path(), run);
    const auto r = run_quillmoth(run);
    EXPECT_EQ(r.status, 75);
    EXPECT_TRUE(r.out.empty());
    if (c.diagnostic) {
      // rfind with position 0 can match only at the start, so the diagnostic has to be the first
      // thing on stderr.
      EXPECT_EQ(r.err.rfind("Error storing original in quarantine: cannot ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << r.err;
    }
    // Listing a planted new would follow the link and find "kept"; for that row the check of the
    // victim directory below does this job.
    if (!fs::is_symlink(q.path + "/new")) {
      EXPECT_TRUE(names_in(q.path + "/new").empty());
    }
    EXPECT_EQ(names_in(victim.path()), std::vector<std::string>{"kept"});
    EXPECT_EQ(read_file(kept), "keep me");
  }
}

// A run killed in the middle of the message leaves at most a partial file in
// tmp/, never one in new/.
TEST(Quarantine, RunKilledInTheMiddleStoresNothing) {
  Quarantined q;
  int feed[2];
  ASSERT_EQ(::pipe(feed), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
  // Without this the child would hold a write end of its own input pipe and could never see end of
  // file.
  posix_spawn_file_actions_addclose(&actions, feed[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string bin = binary();
  std::vector<std::string> words = {"quillmoth", "-c", q.conf, "-d"};
  std::vector<char*> argv;
  // argv points into the strings of words, which must therefore outlive the spawn and not be
  // changed after this.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(feed[0]);

  // Half the message, then the input stalls.
  const std::string message = exe_message();
  const std::string half = message.substr(0, message.size() / 2);
  // Half is about 76 KB, more than the usual 64 KiB pipe buffer on Linux, so the write returns
  // only once the child has begun to read.
  ASSERT_EQ(::write(feed[1], half.data(), half.size()), static_cast<ssize_t>(half.size()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (names_in(q.path + "/tmp").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Shows that the kill lands while the original is being stored; without it, the empty new/ below
  // would prove nothing.
  ASSERT_EQ(names_in(q.path + "/tmp").size(), 1u);
  ::kill(pid, SIGKILL);
  int status = 0;
  // The write end stays open until the child is reaped, so the child never sees the end of the
  // message and cannot complete it. After this, no file can still appear in new/.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(feed[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(names_in(q.path + "/new").empty());
}

TEST(Quarantine, ParallelRunsStoreDistinctFiles) {
  constexpr int kRuns = 100;
  Quarantined q;
  const std::string message = exe_message();
  const std::string input = q.dir.file("in.eml", message);
  const std::string bin = binary();
  std::vector<std::string> words = {"quillmoth", "-c", q.conf, "-d"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each child opens the file by name and so has its own read offset; one shared descriptor would
  // split the message among the runs.
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<pid_t> pids;
  // All the runs are started before the first is waited for, so that they overlap.
  for (int i = 0; i < kRuns; ++i) {
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ), 0);
    pids.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto stored = names_in(q.path + "/new");
  // Two runs that chose the same name would leave one file between them, and the count would be 99
  // instead of 100.
  EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()).size(), static_cast<std::size_t>(kRuns));
  for (const std::string& name : stored) EXPECT_EQ(read_file(q.path + "/new/" + name), message) << name;
  EXPECT_TRUE(names_in(q.path + "/tmp").empty());
}

}  // namespace
