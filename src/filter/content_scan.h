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
LineRole inspect_role(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass,
                      LineRole role);

// Inspects one piece (`piece` as read, `text` up to its first NUL), after
// the part header step has run on it. Returns the role the piece has in the
// message. May put the body into deletion, count and record events, and kill
// the message (run.killed).
inline LineRole inspect_line(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass);

// The inspection step for a piece whose role the body tracker has told.
inline LineRole inspect_observed(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass,
                                 LineRole role) {
  if (run.settings.search_zip != YesNo::yes) {
    if (role == LineRole::body && pass.exe_check_lines == 0 && !pass.inspection.probe.active())
      return role;  // an ordinary body line: nothing to look at
    if (is_header_role(role) || is_boundary_role(role)) {
      // A header line, or a line that ends a body: no body is checked on.
      if (pass.line_start) {
        pass.inspection.probe.stop();
        pass.exe_check_lines = 0;
      }
      return role;
    }
  }
  return inspect_role(run, piece, text, pass, role);
}

inline LineRole inspect_line(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass) {
  return inspect_observed(run, piece, text, pass,
                          pass.structure.observe(piece, pass.line_start, pass.in_block, pass.content_line));
}

// With search_zip: what inspect_line() does with an ordinary body piece while
// no check is open (the body is collected). May ask for the body alone to be
// dropped (inspection.drop_body), report a finding to the pass, or kill the
// message.
void inspect_body_piece(RunState& run, std::string_view piece, FilterPassState& pass);

// With search_zip: whether inspect_body_piece() wants ordinary body lines
// now (a body is collected, and its head is not complete or it is
// uuencoded, whose end line matters).
inline bool body_lines_wanted(const FilterPassState& pass) {
  const InspectionState& st = pass.inspection;
  return st.collecting && (!st.head_only || st.decoder.coding() == TransferCoding::uuencode);
}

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
