// The pipe command: a child process that takes the filtered message on its
// standard input. Only a command that ends normally with exit code 0 has
// taken the message; the caller decides what the exit code means.
#include "cli/pipe_command.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "cli/command_line.h"
#include "cli/process.h"

namespace qm {

namespace {

// The signals that end the program while it may be writing into the
// command; their handler stops the command first.
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Runs in the child between fork and exec: the command dies with the
// program (a SIGKILL from the kernel when the program ends, however it
// ends, unless the program collected it first), the read end becomes
// standard input, every other descriptor of the pipe and the spool goes,
// and the command replaces the process. Never returns.
[[noreturn]] void become_command(char* const* argv, const int ends[2], int spool_fd, pid_t parent,
                                 const sigset_t& old_mask) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ::_exit(kExitCritical);
  // The program may have died before the line above: then no signal comes.
  if (::getppid() != parent) ::_exit(kExitCritical);
  for (int sig : kEndingSignals) std::signal(sig, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (::dup2(ends[0], STDIN_FILENO) < 0) ::_exit(kExitCritical);
  // A pipe end that already was descriptor 0 is standard input now.
  if (ends[0] != STDIN_FILENO) ::close(ends[0]);
  if (ends[1] != STDIN_FILENO) ::close(ends[1]);
  if (spool_fd > STDIN_FILENO) ::close(spool_fd);
  ::execvp(argv[0], argv);
  std::fprintf(stderr, "Error executing pipe command: %s\n", argv[0]);
  ::_exit(kExitCritical);
}

// SIGTERM, SIGINT, SIGHUP while the command runs: the command is killed and
// collected before the program ends, so the end of its input never reaches
// it, and the mail system gets 75 and keeps the message. Async-signal-safe.
extern "C" void ending_signal_handler(int) {
  const pid_t child = static_cast<pid_t>(g_pipe_child);
  if (child > 0) {
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::_exit(kExitTempFail);
}

// Once collected, the command's pid may become another process's: the
// ending signals no longer stop anything.
void forget_pipe_command(pid_t child) {
  if (static_cast<pid_t>(g_pipe_child) == child) g_pipe_child = 0;
}

}  // namespace

int open_pipe_command(const std::vector<char*>& argv, pid_t& child, int spool_fd) {
  child = -1;
  if (argv.empty() || !argv[0]) return -1;
  // execvp wants the vector ended by a null entry; build it before the fork
  // so the child allocates nothing.
  std::vector<char*> exec_argv(argv);
  exec_argv.push_back(nullptr);

  int ends[2];
  if (::pipe(ends) != 0) return -1;
  // The ending signals wait while the child is made and its pid recorded:
  // the handler then always knows the command it has to stop.
  sigset_t ending, old_mask;
  sigemptyset(&ending);
  for (int sig : kEndingSignals) sigaddset(&ending, sig);
  ::sigprocmask(SIG_BLOCK, &ending, &old_mask);
  const pid_t parent = ::getpid();
  child = ::fork();
  if (child < 0) {
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::close(ends[0]);
    ::close(ends[1]);
    return -1;
  }
  if (child == 0) become_command(exec_argv.data(), ends, spool_fd, parent, old_mask);
  g_pipe_child = child;
  struct sigaction on_end {};
  on_end.sa_handler = ending_signal_handler;
  sigfillset(&on_end.sa_mask);
  for (int sig : kEndingSignals) ::sigaction(sig, &on_end, nullptr);
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(ends[0]);
  return ends[1];
}

int close_pipe_command(int fd, pid_t child, int& exit_code) {
  bool closed = ::close(fd) == 0;

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  forget_pipe_command(child);
  if (!closed || waited < 0) return -1;
  if (!WIFEXITED(status)) return -1;  // ended by a signal
  exit_code = WEXITSTATUS(status);
  return 0;
}

// Runs inside an interrupted write, so it uses only write, close and _exit:
// nothing buffered is flushed, and a second broken pipe cannot arise on the
// way out to change the status.
void stop_pipe_command(pid_t child) {
  if (child <= 0) return;
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  forget_pipe_command(child);
}

int PipeOutput::open() {
  const std::vector<char*>& argv = run_.settings.pipe_argv;
  fd_ = open_pipe_command(argv, child_, spool_fd_);
  if (fd_ < 0) {
    std::fprintf(stderr, "Error opening pipe command: %s\n", argv.empty() ? "" : argv[0]);
    return -1;
  }
  std::signal(SIGPIPE, broken_pipe_handler);
  return fd_;
}

bool PipeOutput::close(bool complete) {
  if (fd_ < 0) return false;
  const int fd = fd_;
  fd_ = -1;
  // A command that got only part of the message must not deliver it: the
  // mail system keeps the message and retries it whole. It is stopped
  // before its input is closed, so it never sees the end of that input.
  if (!complete) {
    stop_pipe_command(child_);
    ::close(fd);
    return false;
  }
  int exit_code = -1;
  if (close_pipe_command(fd, child_, exit_code) != 0)
    std::fprintf(stderr, "Error closing pipe command: %s\n", run_.settings.pipe_argv[0]);
  if (run_.options.verbose) std::fprintf(stderr, "%s: 0x%X\n", "pipe command exitcode", static_cast<unsigned>(exit_code));
  return exit_code == 0;
}

extern "C" void broken_pipe_handler(int) {
  int spool = static_cast<int>(g_spool_fd);
  if (spool >= 0) {
    g_spool_fd = -1;
    ::close(spool);
  }
  static constexpr char kMessage[] = "Caught SIGPIPE; pipe stopped accepting data\n";
  ssize_t ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  (void)ignored;
  ::_exit(kExitTempFail);
}

}  // namespace qm
