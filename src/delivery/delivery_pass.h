// The delivery pass: copies the spool to the output (standard output or the
// pipe command), stamps the message header, renames old stamps, rewrites
// the Subject and inserts the warnings when something was filtered.
#pragma once

#include <optional>
#include <string_view>

#include "driver/run_state.h"
#include "util/writer.h"

namespace qm {

// `spool_fd` is positioned at the end of the filtered message. Returns 1 when
// the whole message was written and flushed (and, when piping, the command
// ended with exit code 0); 0 on every failure.
int deliver_spool(RunState& run, int spool_fd);

// The same with `stdout_fd` standing for standard output, so the pass can
// run against a file of its caller's choosing.
int deliver_spool(RunState& run, int spool_fd, int stdout_fd);

// Writes "Subject: " + prefix + rest (rest absent: "\n") when a prefix
// applies; returns 1 when it wrote a line, 0 otherwise. A failed write shows
// in `out`.
int rewrite_subject(Writer& out, const RunState& run, std::optional<std::string_view> rest);

}  // namespace qm
