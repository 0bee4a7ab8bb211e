// The sandboxed child (see the header). Findings travel as records: kind,
// type, then the container path and the name, each with a 32-bit length; a
// last record of kind 0xFF carries the use and marks a child that finished.
#include "archive/sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/writer.h"

namespace qm {

namespace {

// Runs a piece of work in a forked child with reduced rights and brings its findings back over a
// pipe. The child confines itself first, then writes a record for each finding and an end record;
// the parent decodes records as they arrive, under a time limit and a byte limit, and then reaps
// the child. The fork gives the child its own copy of memory, so only what is written to the pipe
// reaches the parent. A result is complete only with both the end record and exit status 0.
constexpr std::uint8_t kEndRecord = 0xFF;
constexpr std::size_t kMaxField = 1u << 20;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Low byte first, and only the low 32 bits of v are kept.
void put32(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}
// The reverse of put32 and put64: bytes 34 12 00 00 give 0x1234. The caller must have checked that
// the bytes are there. The cast to unsigned char keeps bytes from 0x80 up from being
// sign-extended.
std::uint64_t get(const std::string& in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[at + static_cast<std::size_t>(i)])) << (8 * i);
  return v;
}

// Lowers the hard limit along with the soft one, so that an unprivileged process cannot raise it
// again.
void limit(int resource, rlim_t value) {
  const rlimit r{value, value};
  setrlimit(resource, &r);
}

// In the child, before any attacker byte is read.
void confine(const SandboxLimits& limits) {
  // Handlers and ignored signals are inherited through fork, so the parent's settings are undone
  // here.
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGCHLD, SIGUSR1, SIGUSR2}) signal(sig, SIG_DFL);
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (geteuid() == 0) {
    // Groups go first and the user last: after setuid the process no longer has the right to
    // change its groups.
    setgroups(0, nullptr);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  }
  // The cast drops fractions, so one second is added: 2500 ms gives 2 and then 3.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limits.time).count() + 1;
  limit(RLIMIT_CPU, static_cast<rlim_t>(seconds));
  limit(RLIMIT_CORE, 0);
  // This limit concerns files and not pipes, so the report still gets through.
  limit(RLIMIT_FSIZE, 0);
  // AddressSanitizer reserves a huge range of addresses for its shadow memory and could not work
  // under this limit.
  if (!kSanitized) limit(RLIMIT_AS, static_cast<rlim_t>(limits.address_space));
  limit(RLIMIT_NOFILE, 0);  // the pipe stays usable; no file can be opened
}

[[noreturn]] void child(int fd, const SandboxWork& work, const SandboxLimits& limits) {
  confine(limits);
  std::string batch;
  bool ok = true;
  const FindingSink send = [&](const Finding& f) {
    // After one failed write nothing more is sent, and the child exits with 1.
    if (!ok) return;
    batch.push_back(static_cast<char>(f.kind));
    batch.push_back(static_cast<char>(f.type));
    const std::size_t c = std::min(f.container.size(), kMaxField), n = std::min(f.name.size(), kMaxField);
    put32(batch, c);
    batch.append(f.container, 0, c);
    put32(batch, n);
    batch.append(f.name, 0, n);
    // Sent at once: what was found before a crash still arrives.
    ok = write_all(fd, batch.data(), batch.size());
    batch.clear();
  };
  const InspectionUse use = work(send);
  batch.push_back(static_cast<char>(kEndRecord));
  put64(batch, use.expanded);
  put64(batch, use.entries);
  // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers copied from the parent.
  _exit(ok && write_all(fd, batch.data(), batch.size()) ? 0 : 1);
}

// Takes the complete records from the front of `in`; returns whether the
// end record came.
bool take_records(std::string& in, const FindingSink& sink, SandboxResult& result) {
  std::size_t at = 0;
  bool ended = false;
  while (at < in.size()) {
    const auto kind = static_cast<std::uint8_t>(in[at]);
    if (kind == kEndRecord) {
      // One byte of kind and two 64-bit numbers make 17.
      if (in.size() - at < 17) break;
      result.use.expanded = get(in, at + 1, 8);
      result.use.entries = static_cast<std::size_t>(get(in, at + 9, 8));
      at += 17;
      ended = true;
      continue;
    }
    // Each check covers just the bytes read next; a record not yet complete stays in the buffer
    // for the next call. The fixed part is 10 bytes, so container "a.zip" with name "b.exe" makes
    // 20.
    if (in.size() - at < 6) break;
    const std::size_t c = static_cast<std::size_t>(get(in, at + 2, 4));
    if (in.size() - at < 10 + c) break;
    const std::size_t n = static_cast<std::size_t>(get(in, at + 6 + c, 4));
    if (in.size() - at < 10 + c + n) break;
    Finding f;
    f.kind = static_cast<FindingKind>(kind);
    f.type = static_cast<FileType>(static_cast<std::uint8_t>(in[at + 1]));
    f.container.assign(in, at + 6, c);
    f.name.assign(in, at + 10 + c, n);
    // A kind or type outside the known range is not passed on, but its bytes are still consumed.
    if (kind <= static_cast<std::uint8_t>(FindingKind::unchecked) && f.type < FileType::count_) sink(f);
    at += 10 + c + n;
  }
  in.erase(0, at);
  return ended;
}

}  // namespace

SandboxResult run_sandboxed(const SandboxWork& work, const SandboxLimits& limits, const FindingSink& sink) {
  SandboxResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.failure = "no pipe";
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    result.failure = "no child";
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    child(fds[1], work, limits);
  }
  // The parent must give up its write end, or the read below would not see the end of the stream
  // when the child exits.
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  std::string pending;
  std::size_t total = 0;
  bool ended = false, timed_out = false, overflow = false;
  std::vector<char> block(65536);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waits a second at most, then goes round to check the deadline again.
    const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(fds[0], block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    // Counted before decoding, so the block that crosses the limit yields no findings.
    if (total > limits.max_report_bytes) {
      overflow = true;
      break;
    }
    pending.append(block.data(), static_cast<std::size_t>(n));
    // take_records stands first so that it runs even after the end record was seen.
    ended = take_records(pending, sink, result) || ended;
  }
  // Closed before the wait: a child still writing then gets SIGPIPE instead of blocking on a full
  // pipe.
  close(fds[0]);
  if (timed_out || overflow) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Checked before the exit status, because a child killed here would otherwise be reported as
  // "reader killed".
  if (timed_out) {
    result.failure = "time limit";
  } else if (overflow) {
    result.failure = "too many findings";
  } else if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    result.failure = sig == SIGXCPU                                        ? "CPU time limit"
                     : (sig == SIGSEGV || sig == SIGABRT || sig == SIGBUS) ? "reader crashed"
                                                                           : "reader killed";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ended) {
    result.failure = "reader failed";
  } else {
    result.complete = true;
  }
  return result;
}

SandboxResult inspect_sandboxed(ByteSpan content, std::string_view name, const InspectionLimits& limits,
                                const SandboxLimits& sandbox, const FindingSink& sink) {
  InspectionLimits inner = limits;
  // The inner deadline falls half a second before the kill: with 10 s allowed it is 9.5 s, unless
  // the caller's own is earlier. An inspection that keeps to it has time left to send its end
  // record.
  inner.deadline = std::min(
      limits.deadline, std::chrono::steady_clock::now() + sandbox.time -
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(500)));
  return run_sandboxed([&](const FindingSink& send) { return inspect_content(content, name, inner, send); }, sandbox, sink);
}

}  // namespace qm
