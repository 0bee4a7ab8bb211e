// Delivery into a pipe command: start it with a pipe to its standard input,
// close the pipe and collect its exit code, and end the run when it stops
// reading.
#pragma once

#include <sys/types.h>

#include <vector>

#include "core/run_state.h"
#include "engine/engine.h"

namespace qm {

// Starts argv[0] (looked up along PATH) with the read end of a new pipe as
// its standard input. Returns the write end, or -1 on failure. `child`
// receives the result of fork (a process id, or -1). `spool_fd`, when not
// -1, is closed in the child: the command must not share the spool's file
// offset with the pass that reads it.
int open_pipe_command(const std::vector<char*>& argv, pid_t& child, int spool_fd = -1);

// Closes the write end `fd` (everything written to it already flushed) and
// waits for the child. Returns 0 when the command ended normally (its exit
// code is then in `exit_code`), -1 otherwise (`exit_code` unchanged).
int close_pipe_command(int fd, pid_t child, int& exit_code);

// Ends a command that has been given only part of the message, and waits
// for it: left to see the end of its input, it could deliver that part
// while the mail system retries the whole message.
void stop_pipe_command(pid_t child);

// The pipe command as the engine's output: started when the message is to
// be delivered, with the broken-pipe handler installed; it has taken the
// message only when it got all of it and ended with exit code 0. A command
// that got only part of it is stopped. Reports its failures, and under -v
// its exit code, on standard error.
class PipeOutput final : public MessageOutput {
 public:
  // `spool_fd` is closed in the command.
  PipeOutput(const RunState& run, int spool_fd) : run_(run), spool_fd_(spool_fd) {}
  int open() override;
  bool close(bool complete) override;

 private:
  const RunState& run_;
  int spool_fd_;
  int fd_ = -1;
  pid_t child_ = -1;
};

// SIGPIPE handler: closes the spool, reports the broken pipe on standard
// error and ends the process with 75. Async-signal-safe.
extern "C" void broken_pipe_handler(int signal_number);

}  // namespace qm
