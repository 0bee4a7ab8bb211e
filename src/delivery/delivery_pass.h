// The delivery pass: copies the spool to the output, stamps the message header, renames old stamps, rewrites
// the Subject and inserts the warnings when something was filtered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/run_state.h"
#include "util/writer.h"

namespace qm {

// How the body of a filtered message with warnings is read: only where
// the warnings may go (`planned`), or every line of it (`every_line`: the
// same output, for checking the other).
enum class BodyReading : std::uint8_t { planned, every_line };

// `spool_fd` holds the message as the filter pass spooled it and is
// positioned at its end; run.plan says what changes. The message is written
// to `out_fd`. Returns true when the whole message was written and flushed;
// false on every failure (the output then holds no complete message).
bool deliver_spool(const RunState& run, int spool_fd, int out_fd, BodyReading reading = BodyReading::planned);

// Writes the first `length` bytes of the spool with the filter's own edits
// (rewritten part headers and begin lines, dropped bodies and lines) to
// `out_fd`, without stamps: the message as the filter left it.
bool write_filtered(const RunState& run, int spool_fd, long long length, int out_fd);

// Whether the body delivered (what follows the blank line that ends the
// header) may differ from the body that arrived: the plan changes something
// behind the end of the header, or warnings go in. False means the bodies
// are the same, byte for byte.
bool delivery_may_change_body(const RunState& run);

// The Subject prefix the events of the message call for (counted events
// only); none when no prefix applies or "#" says none.
std::optional<std::string_view> subject_prefix(const RunState& run);

// What the delivery pass writes at `edit`, one of the plan's edits in the
// message header (the warnings never go there): the bytes into `text`, and
// returned, how many bytes of the spool from the edit's offset they take
// the place of. A front end that passes changes on as header operations
// reads the header's edits through this.
long long header_edit_output(const RunState& run, const Edit& edit, std::string& text);

// Writes "Subject: " + prefix + rest when a prefix applies (rest absent:
// "\n"); returns whether it wrote a line. A failed write shows in `out`.
bool rewrite_subject(Writer& out, const RunState& run, std::optional<std::string_view> rest);

}  // namespace qm
