// The command-line program's process-wide state: the record of its one
// message (settings, option values, counters, Message-ID line) and the
// spool. Only the run sequence and the broken-pipe handler reach them
// through here; every unit below gets what it needs as parameters.
#pragma once

#include <csignal>
#include <optional>

#include "core/run_state.h"
#include "util/spool_file.h"

namespace qm {

// Empty until the settings are complete.
std::optional<RunState>& process_run();

// The spool: the temporary file between the two passes.
SpoolFile& process_spool();

// The spool's descriptor as the broken-pipe handler sees it: -1 once closed.
extern volatile std::sig_atomic_t g_spool_fd;

// The pipe command's process id as the signal handlers see it: 0 when none
// runs.
extern volatile std::sig_atomic_t g_pipe_child;

// Closes the spool once; safe to call again.
void close_process_spool();

}  // namespace qm
