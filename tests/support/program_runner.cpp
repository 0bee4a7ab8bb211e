/*
 * Starts the program in a forked child with its standard streams redirected, waits for it, and
 * collects output, exit state, peak memory and time. Output and errors go to temporary files
 * instead of pipes, so the child can write freely while the parent is still feeding it input.
 * Those files are named before the fork, opened in the child, and read back only after the child
 * has been reaped.
 */
#include "support/program_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qmtest {

namespace {

// mkstemp creates the file, which reserves the name; the descriptor is closed and only the name
// returned, so the caller has to unlink it. With TMPDIR unset or empty, the tag "in" gives
// /tmp/qmtest-in- and six generated characters.
std::string temp_path(const char* tag) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qmtest-" + tag + "-XXXXXX";
  // mkstemp overwrites the X's in place, so it needs a writable copy with its own terminating
  // zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return std::string(buf.data());
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qmtest-dir-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor,
  // which would end the test process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, const std::string& bytes) const {
  std::string p = path_ + "/" + name;
  write_file(p, bytes);
  return p;
}

ProgramResult run_quillmoth(const ProgramRun& run) {
  // QM_TEST_BINARY runs another build of the program; QM_TEST_WRAPPER runs
  // it under a tool such as valgrind (found along PATH, as "quillmoth", so
  // the program still sees that name as argv[0]).
  const char* binary_env = std::getenv("QM_TEST_BINARY");
  // The first one given wins: the run's own binary, then a non-empty QM_TEST_BINARY, then the
  // compile-time QM_BINARY.
  const std::string binary = !run.binary.empty() ? run.binary : binary_env && *binary_env ? binary_env : QM_BINARY;
  std::vector<std::string> wrapper;
  if (const char* w = std::getenv("QM_TEST_WRAPPER")) {
    std::istringstream words(w);
    // Words split at white space without regard to quotes: `valgrind -q` gives two.
    for (std::string word; words >> word;) wrapper.push_back(word);
  }
  std::string in_path;
  if (!run.input_through_pipe) {
    in_path = run.stdin_path ? *run.stdin_path : temp_path("in");
    if (!run.stdin_path) write_file(in_path, run.input);
  }
  const std::string out_path = temp_path("out");
  const std::string err_path = temp_path("err");

  int in_pipe[2] = {-1, -1};
  if (run.input_through_pipe && ::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> words = wrapper;
  words.push_back("quillmoth");
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `words`, which must stay unchanged until the exec.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  const auto started = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = run.input_through_pipe ? in_pipe[0] : ::open(in_path.c_str(), O_RDONLY);
    // _exit leaves the stdio buffers copied from the parent unflushed and skips its exit handlers.
    // Status 126 means the setup failed, 127 that the exec did.
    if (in < 0) _exit(126);
    ::dup2(in, 0);
    // The child must drop its copy of the write end too, or it would never see the end of its
    // input.
    if (run.input_through_pipe) {
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
    } else {
      ::close(in);
    }
    if (run.close_stdout) {
      ::close(1);
    } else {
      const std::string& target = run.stdout_path ? *run.stdout_path : out_path;
      int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0) _exit(126);
      ::dup2(out, 1);
      ::close(out);
    }
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0) _exit(126);
    ::dup2(err, 2);
    ::close(err);
    if (!run.cwd.empty() && ::chdir(run.cwd.c_str()) != 0) _exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    // Comes after the redirections and the directory change, so a resource limit set here cannot
    // hinder them.
    if (run.in_child) run.in_child();
    // The tool is argv[0] here and "quillmoth" only its argument, so the binary's directory goes
    // to the front of PATH for the tool to find it by that name. Without a wrapper the path is
    // executed directly.
    if (!wrapper.empty()) {
      const std::string dir = std::filesystem::path(binary).parent_path().string();
      const char* path = std::getenv("PATH");
      ::setenv("PATH", (dir + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
      ::execvp(argv[0], argv.data());
    } else {
      ::execv(binary.c_str(), argv.data());
    }
    _exit(127);
  }

  ProgramResult result;
  if (run.input_through_pipe) {
    ::close(in_pipe[0]);
    // If the child exits without reading everything, a write would raise SIGPIPE and end the test
    // process. Ignored, it makes write fail instead, and the loop records that in input_consumed.
    auto old = ::signal(SIGPIPE, SIG_IGN);
    const char* p = run.input.data();
    std::size_t left = run.input.size();
    while (left > 0) {
      ssize_t put = ::write(in_pipe[1], p, left);
      if (put < 0) {
        if (errno == EINTR) continue;
        result.input_consumed = false;
        break;
      }
      // A write may take only part of the rest, so both advance by what was really taken.
      p += put;
      left -= static_cast<std::size_t>(put);
    }
    ::close(in_pipe[1]);
    ::signal(SIGPIPE, old);
  }
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so earlier runs do not affect the peak memory. A
  // wait interrupted by a signal is repeated.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.max_rss_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  ::unlink(out_path.c_str());
  ::unlink(err_path.c_str());
  // A file named by stdin_path belongs to the caller and stays; only an input file made here is
  // removed.
  if (!run.input_through_pipe && !run.stdin_path) ::unlink(in_path.c_str());
  return result;
}

}  // namespace qmtest
