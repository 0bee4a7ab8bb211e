/*
 * Decides piece by piece whether a body is written or dropped. The start functions set the body
 * state and, for MIME deletions, the bounds; keep_deleted_piece then hands each piece to the step
 * for that state. The piece that ends a deletion is itself written and sets the state back to
 * copy.
 */
#include "filter/body_deletion.h"

#include "util/strings.h"

namespace qm {

namespace {

bool deleting(BodyState s) { return s == BodyState::deleting_mime || s == BodyState::deleting_uu; }

void begin_deleting_mime(FilterPassState& pass) {
  pass.body_state = BodyState::deleting_mime;
  // A blank line left from an earlier deletion would otherwise be written at the end of this one.
  pass.held_blank.clear();
}

Keep keep_deleting_mime(FilterPassState& pass, std::string_view piece, LineRole role) {
  if (pass.structure.ends_body(pass.deletion, piece, role)) {
    pass.body_state = BodyState::copy;
    return pass.held_blank.empty() ? Keep::write : Keep::write_after_blank;
  }
  // A line that is only a line end is held back: it may be the last one before the boundary.
  if (pass.line_start && (piece == "\n" || piece == "\r\n")) {
    // Only the latest blank line is held: of "text", two blank lines and the boundary, one blank
    // line and the boundary are written.
    pass.held_blank.assign(piece);
  } else {
    pass.held_blank.clear();
  }
  return Keep::drop;
}

// The header of a part that matched with action delete is still being read.
Keep keep_pending(FilterPassState& pass, std::string_view piece, LineRole role) {
  if (pass.deletion.end == DeletionEnd::blank_or_dashes) {
    if (is_blank_line(piece)) begin_deleting_mime(pass);
    return Keep::write;
  }
  switch (role) {
    case LineRole::message_header:
    case LineRole::header:
    case LineRole::continuation: return Keep::write;
    case LineRole::header_end: begin_deleting_mime(pass); return Keep::write;
    case LineRole::delimiter:
    case LineRole::closing:
      if (pass.structure.ends_body(pass.deletion, piece, role)) {  // the header ends at the boundary: no body
        pass.body_state = BodyState::copy;
        return Keep::write;
      }
      break;
    case LineRole::body_start:
    case LineRole::body:
    case LineRole::uu_begin:
    case LineRole::uu_data:
    case LineRole::uu_end: break;
  }
  // The piece already belongs to the body, with no blank line before it, so it is dropped too.
  begin_deleting_mime(pass);
  return Keep::drop;
}

Keep keep_deleting_uu(FilterPassState& pass, std::string_view piece) {
  if (pass.line_start) {
    // An end line counts only once data was seen; one straight after the begin line is dropped and
    // the deletion goes on.
    if (pass.uu_data_seen && is_uu_end_line(piece)) {
      pass.body_state = BodyState::copy;
      return Keep::write;
    }
    if (!is_blank_line(piece) && !is_uu_end_line(piece)) pass.uu_data_seen = true;
  }
  return Keep::drop;
}

}  // namespace

void start_header_deletion(FilterPassState& pass) noexcept {
  if (deleting(pass.body_state)) return;
  pass.body_state = BodyState::delete_pending;
  pass.deletion = pass.structure.deletion_bounds();
}

void start_body_deletion(FilterPassState& pass) noexcept {
  if (deleting(pass.body_state)) return;
  // A pending deletion keeps the bounds taken when its header matched.
  if (pass.body_state != BodyState::delete_pending) pass.deletion = pass.structure.deletion_bounds();
  begin_deleting_mime(pass);
}

void start_uu_deletion(FilterPassState& pass, bool data_seen) noexcept {
  // Switching to uu here would let an end line resume copying in the middle of the MIME body.
  if (pass.body_state == BodyState::deleting_mime) return;
  pass.body_state = BodyState::deleting_uu;
  pass.uu_data_seen = data_seen;
}

Keep keep_deleted_piece(FilterPassState& pass, std::string_view piece, LineRole role) noexcept {
  switch (pass.body_state) {
    case BodyState::copy: return Keep::write;
    case BodyState::delete_pending: return keep_pending(pass, piece, role);
    case BodyState::deleting_mime: return keep_deleting_mime(pass, piece, role);
    case BodyState::deleting_uu: return keep_deleting_uu(pass, piece);
  }
  return Keep::write;
}

}  // namespace qm
