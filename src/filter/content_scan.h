// Content inspection: follows where headers and bodies lie, looks at the
// decoded start of every body (after each header and begin line) and at its
// first lines for the signature of a DOS or Windows executable, and, with
// search_zip, decodes every body and looks into it once it ends: its real
// type, and the names and types inside the archives it holds. What it finds
// in a body it reports to the pass's BodyFindingSink (filter/body_finding.h),
// which acts on the part that holds the body.
#pragma once

#include <string_view>

#include "core/run_state.h"
#include "filter/pass_state.h"

namespace qm {

// Prepares the inspection state for a new message.
void inspection_reset(FilterPassState& pass);

// What inspect_line() does with a piece of the given role, for any piece but
// an ordinary body line while no check is open and no ZIP search is on.
LineRole inspect_role(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass, LineRole role);

// A header piece, or a piece that ends a body: a delimiter ends the watched
// text, while a header block found inside it is, to a reader that decodes
// the text, part of the text (the watch takes it).
void watch_header_piece_active(std::string_view piece, FilterPassState& pass, LineRole role);
inline void watch_header_piece(std::string_view piece, FilterPassState& pass, LineRole role) {
  if (pass.inspection.watch.active()) watch_header_piece_active(piece, pass, role);
}

// Inspects one piece (`piece` as read, `text` up to its first NUL), after
// the part header step has run on it. Returns the role the piece has in the
// message. May put the body into deletion, count and record events, and kill
// the message (run.killed).
inline LineRole inspect_line(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass);

// The inspection step for a piece whose role the body tracker has told.
inline LineRole inspect_observed(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass,
                                 LineRole role) {
  if (run.settings.search_zip != YesNo::yes) {
    if (is_body_role(role) && pass.exe_check_lines == 0 && !pass.inspection.probe.active() &&
        !pass.inspection.watch.active())
      return role;  // an ordinary body line: nothing to look at
    if (is_header_role(role) || is_boundary_role(role)) {
      // A header line, or a line that ends a body: no body is checked on.
      if (pass.line_start) {
        pass.inspection.probe.stop();
        pass.exe_check_lines = 0;
      }
      watch_header_piece(piece, pass, role);
      return role;
    }
  }
  return inspect_role(run, piece, text, pass, role);
}

inline LineRole inspect_line(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass) {
  return inspect_observed(run, piece, text, pass,
                          pass.structure.observe(piece, pass.line_start, pass.in_block, pass.content_line));
}

// What inspect_line() does with an ordinary body piece while no check is
// open, with search_zip or while an encoded text body is watched: the text
// watch takes it, and with search_zip the body is collected. May ask for the
// body alone to be dropped (inspection.drop_body), report a finding to the
// pass, or kill the message.
void inspect_body_piece(RunState& run, std::string_view piece, FilterPassState& pass);

// Whether inspect_body_piece() wants ordinary body lines now: an encoded
// text body is watched, or (with search_zip) a body is collected and its
// head is not complete or it is uuencoded, whose end line matters.
inline bool body_lines_wanted(const FilterPassState& pass) {
  const InspectionState& st = pass.inspection;
  return st.watch.active() || (st.collecting && (!st.head_only || st.decoder.coding() == TransferCoding::uuencode));
}

// With search_zip, a body past its head is decoded on as it goes by, and
// looked through without being kept: the filter pass hands on each piece
// once the steps have taken it, and the lines it steps over unread.
void follow_rest_active(FilterPassState& pass, std::string_view bytes, bool line_start);
inline void follow_rest(FilterPassState& pass, std::string_view bytes, bool line_start) {
  if (pass.inspection.collecting && pass.inspection.head_only) follow_rest_active(pass, bytes, line_start);
}

// Step 2 found a begin line as the line stands: the text watch takes it first
// (it decodes the line with the rest of the body). Returns true when the
// body is now dropped as an encoded message part; the line goes with it.
bool watch_takes_begin_line(RunState& run, std::string_view piece, FilterPassState& pass);

// With search_zip: the body being collected ends here (a delimiter, a
// closing delimiter, a new block), and is judged while the part that holds
// it is still open.
void inspection_body_end(RunState& run, FilterPassState& pass);

// The message ended: a body still being collected is judged.
void inspection_finish(RunState& run, FilterPassState& pass);

// A uuencode begin line naming `name`: its body is checked from the next
// line on.
void inspect_begin_line(RunState& run, std::string_view piece, std::string_view name, FilterPassState& pass);

}  // namespace qm
