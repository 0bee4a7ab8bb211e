// The deletion of bodies: how it starts (from a part header that matched,
// from a finding inside a body, from a begin line) and the piece that ends
// it, which is written again.
#pragma once

#include <string_view>

#include "filter/pass_state.h"

namespace qm {

// The header being read matched with action delete: its body is dropped
// once the header ends. Inside a body already being deleted nothing changes.
void start_header_deletion(FilterPassState& pass) noexcept;

// A finding inside the body being read: dropped from the current piece on.
void start_body_deletion(FilterPassState& pass) noexcept;

// A uuencoded block is dropped up to its end line; `data_seen` when the
// current piece is one of its data lines. Inside a MIME body already being
// deleted that deletion goes on.
void start_uu_deletion(FilterPassState& pass, bool data_seen) noexcept;

enum class Keep {
  drop,
  write,
  // The piece ends a deletion right after a blank line: that line (held in
  // FilterPassState::held_blank) is written again before it, so the body
  // ends as it did, with an empty line.
  write_after_blank,
};

// Step 5 of the filter pass: whether the piece is written, given the role
// the piece has in the message; moves the body state on.
Keep keep_deleted_piece(FilterPassState& pass, std::string_view piece, LineRole role) noexcept;
inline Keep keep_piece(FilterPassState& pass, std::string_view piece, LineRole role) noexcept {
  return pass.body_state == BodyState::copy ? Keep::write : keep_deleted_piece(pass, piece, role);
}

}  // namespace qm
