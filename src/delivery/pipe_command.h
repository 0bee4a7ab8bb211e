// Delivery into a pipe command: start it with a pipe to its standard input,
// close the pipe and collect its exit code, and end the run when it stops
// reading.
#pragma once

#include <sys/types.h>

#include <vector>

#include "util/writer.h"

namespace qm {

// Starts argv[0] (looked up along PATH) with the read end of a new pipe as
// its standard input. Returns the write end, or -1 on failure. `child`
// receives the result of fork (a process id, or -1). `spool_fd`, when not
// -1, is closed in the child: the command must not share the spool's file
// offset with the pass that reads it.
int open_pipe_command(const std::vector<char*>& argv, pid_t& child, int spool_fd = -1);

// Flushes `out`, closes its descriptor and waits for the child. Returns 0
// when the command ended normally (its exit code is then in `exit_code`),
// -1 otherwise (`exit_code` unchanged).
int close_pipe_command(Writer& out, pid_t child, int& exit_code);

// Ends a command that has been given only part of the message, and waits
// for it: left to see the end of its input, it could deliver that part
// while the mail system retries the whole message.
void stop_pipe_command(pid_t child);

// SIGPIPE handler: closes the spool, reports the broken pipe on standard
// error and ends the process with 75. Async-signal-safe.
extern "C" void broken_pipe_handler(int signal_number);

}  // namespace qm
