// The filter pass: copies the message from the input into the spool line by
// line, rewriting attachment headers and begin lines and dropping deleted
// bodies on the way.
#pragma once

#include "core/run_state.h"
#include "util/line_reader.h"

namespace qm {

// Reads run.input_fd to its end and writes the filtered message to
// `spool_fd` (empty, at offset 0). Returns 1 with the descriptor's offset at
// the end of the filtered message; 0 when the input cannot be read or the
// spool cannot be written. A kill stops the pass where it happens: it
// returns 1 with run.killed set, the rest of the input unread. Every block
// read from the input also goes to `input_copy` when it is not null.
int filter_pass(RunState& run, int spool_fd, ReadTee* input_copy = nullptr);

}  // namespace qm
