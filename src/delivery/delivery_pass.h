// The delivery pass: copies the spool to the output, stamps the message header, renames old stamps, rewrites
// the Subject and inserts the warnings when something was filtered.
#pragma once

#include <optional>
#include <string_view>

#include "core/run_state.h"
#include "util/writer.h"

namespace qm {

// `spool_fd` is positioned at the end of the filtered message; the message
// is written to `out_fd`. Returns 1 when the whole message was written and
// flushed; 0 on every failure (the output then holds no complete message).
int deliver_spool(const RunState& run, int spool_fd, int out_fd);

// Writes "Subject: " + prefix + rest (rest absent: "\n") when a prefix
// applies; returns 1 when it wrote a line, 0 otherwise. A failed write shows
// in `out`.
int rewrite_subject(Writer& out, const RunState& run, std::optional<std::string_view> rest);

}  // namespace qm
