// The delivery pass: copies the spool to the output, stamps the message header, renames old stamps, rewrites
// the Subject and inserts the warnings when something was filtered.
#pragma once

#include <optional>
#include <string_view>

#include "core/run_state.h"
#include "util/writer.h"

namespace qm {

// `spool_fd` holds the message as the filter pass spooled it and is
// positioned at its end; run.plan says what changes. The message is written
// to `out_fd`. Returns true when the whole message was written and flushed;
// false on every failure (the output then holds no complete message).
bool deliver_spool(const RunState& run, int spool_fd, int out_fd);

// Writes the first `length` bytes of the spool with the filter's own edits
// (rewritten part headers and begin lines, dropped bodies and lines) to
// `out_fd`, without stamps: the message as the filter left it.
bool write_filtered(const RunState& run, int spool_fd, long long length, int out_fd);

// Whether the body delivered (what follows the blank line that ends the
// header) may differ from the body that arrived: the plan changes something
// behind the end of the header, or warnings go in. False means the bodies
// are the same, byte for byte.
bool delivery_may_change_body(const RunState& run);

// Writes "Subject: " + prefix + rest when a prefix applies (rest absent:
// "\n"); returns whether it wrote a line. A failed write shows in `out`.
bool rewrite_subject(Writer& out, const RunState& run, std::optional<std::string_view> rest);

}  // namespace qm
