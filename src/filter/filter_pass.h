// The filter pass: spools the message as it arrives and reads it line by
// line for what the delivery pass is to change: attachment headers and
// begin lines rewritten, deleted bodies dropped, the places stamped.
#pragma once

#include "core/run_state.h"
#include "util/line_reader.h"

namespace qm {

enum class PassResult {
  done,              // the whole input was read (or the message was killed: run.killed)
  input_unreadable,  // a read of the input failed
  spool_failed,      // the spool or the plan could not be written
};

// Reads run.input_fd to its end, spools the message as it arrives into
// `spool_fd` (empty, at offset 0) and leaves in run.plan what the delivery
// pass is to change. On `done` the descriptor's offset is at the end of the
// spooled message. A kill stops the pass where it happens: `done` with
// run.killed set, the rest of the input unread. Every block read from the
// input also goes to `input_copy` when it is not null.
PassResult filter_pass(RunState& run, int spool_fd, ReadTee* input_copy = nullptr);

}  // namespace qm
