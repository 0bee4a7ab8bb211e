// The filter pass: copies the message from the input into the spool line by
// line, rewriting attachment headers and begin lines and dropping deleted
// bodies on the way.
#pragma once

#include "driver/run_state.h"

namespace qm {

// Reads run.input_fd to its end and writes the filtered message to
// `spool_fd` (empty, at offset 0). Returns 1 with the descriptor's offset at
// the end of the filtered message; 0 when the input cannot be read or the
// spool cannot be written. Does not return when the message is killed.
int filter_pass(RunState& run, int spool_fd);

}  // namespace qm
