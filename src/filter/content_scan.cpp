#include "filter/content_scan.h"

#include <string_view>

#include "filter/body_deletion.h"
#include "policy/events.h"
#include "policy/match.h"
#include "util/codecs.h"
#include "util/strings.h"

namespace qm {

namespace {

constexpr std::string_view kExecutableEvent = "[encoded attachment body]";

// Lines looked at for a signature at their start: from the line that ends a
// header, that line included, and after a begin line, that line not included.
constexpr int kHeaderWindow = 10;
constexpr int kBeginWindow = 5;

bool checks_executables(const Settings& s) { return s.delete_exe == YesNo::yes || s.kill_exe == YesNo::yes; }

// The encodings of the bytes "MZ" followed by any third byte: base64 at the
// start of a line, uuencode after the line's length character.
bool base64_executable(std::string_view line) {
  return line.size() >= 3 && line[0] == 'T' && line[1] == 'V' && line[2] >= 'o' && line[2] <= 'r';
}

bool uuencoded_executable(std::string_view line) {
  return line.size() >= 4 && line[1] == '3' && line[2] == '5' && line[3] >= 'H' && line[3] <= 'K';
}

void stop_checking(FilterPassState& pass) {
  pass.inspection.probe.stop();
  pass.exe_check_lines = 0;
}

// A body begins: its decoded start and its first lines are checked, unless
// the attachment's own name already put it into deletion.
void arm_check(const RunState& run, FilterPassState& pass, BodyEncoding encoding, int window, bool uu) {
  stop_checking(pass);
  if (!checks_executables(run.settings) || pass.body_state == BodyState::delete_pending) return;
  pass.inspection.probe.start(encoding);
  pass.inspection.uu_window = uu;
  pass.exe_check_lines = window;
}

void check_executable(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass) {
  InspectionState& st = pass.inspection;
  bool found = false, uu = false;
  if (st.probe.active() && st.probe.feed(piece, pass.line_start) == ExecutableProbe::Verdict::executable) {
    found = true;
    uu = st.uu_window;
  }
  if (pass.exe_check_lines > 0) {
    --pass.exe_check_lines;
    if (!found && base64_executable(text)) {
      found = true;
    } else if (!found && st.uu_window && uuencoded_executable(text)) {
      found = uu = true;
    }
  }
  if (!found) return;
  if (run.settings.kill_exe == YesNo::yes) {
    kill_message(run, kExecutableEvent);
    return;
  }
  if (uu) {
    start_uu_deletion(pass, true);
  } else if (!pass.findings || !pass.findings->body_finding(run, {FindingKind::executable, {}, FilterAction::delete_})) {
    start_body_deletion(pass);
  }
  ++run.counters.exec_count;
  record_event(run, FilterAction::delete_, kExecutableEvent);
}

void search_zip(RunState& run, std::string_view line, FilterPassState& pass) {
  InspectionState& st = pass.inspection;
  std::string_view data = strip_trailing_chars(line, '\r', '\n', ' ');
  if (data.empty()) {
    zip_scan_reset(&st.zip_state);
    return;
  }
  if (pass.body_state == BodyState::deleting_mime || pass.body_state == BodyState::deleting_uu) return;
  std::size_t n = base64_decode(data, st.decoded.data());
  if (n == 0) return;  // not base64: the scanner keeps its place across such lines

  const std::uint8_t* end = st.decoded.data() + n;
  const std::uint8_t* pos = zip_scan(st.decoded.data(), static_cast<long>(n), &st.zip_state);
  while (pos) {
    std::string_view entry = up_to_nul(std::string_view(st.zip_state.entry_name.data(), st.zip_state.entry_name.size()));
    st.zip_header.clear();
    st.zip_header.zip_entry = 1;
    st.zip_header.name.value.assign(entry);
    const Verdict verdict = match_attachment(run, st.zip_header);
    if (verdict.matched) {
      if (run.killed) return;
      if (pass.findings && pass.findings->body_finding(run, {FindingKind::archive_entry, entry, verdict.action})) {
        record_event(run, verdict.action, entry);
      } else if (verdict.action == FilterAction::delete_) {
        start_body_deletion(pass);
        record_event(run, verdict.action, entry);
      } else {
        warn_not_acting(run, "Can't rename inside ZIP", entry);
      }
    }
    pos = zip_scan(pos, static_cast<long>(end - pos), &st.zip_state);
  }
}

}  // namespace

void inspection_reset(FilterPassState& pass) {
  pass.bounds.reset();
  pass.inspection.probe.stop();
  zip_scan_reset(&pass.inspection.zip_state);
  pass.inspection.zip_header.clear();
}

LineRole inspect_role(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass,
                      LineRole role) {
  switch (role) {
    case LineRole::header:
    case LineRole::delimiter:
    case LineRole::closing:
      if (pass.line_start) stop_checking(pass);
      break;
    case LineRole::header_end:
    case LineRole::body_start:
      arm_check(run, pass, pass.bounds.encoding(), kHeaderWindow, false);
      break;
    case LineRole::body:
      break;
  }
  if ((role != LineRole::header && role != LineRole::delimiter && role != LineRole::closing) &&
      (pass.exe_check_lines > 0 || pass.inspection.probe.active()))
    check_executable(run, piece, text, pass);
  if (run.killed) return role;
  // Out of line: the search's frame is not paid by the other pieces.
  if (run.settings.search_zip == YesNo::yes) search_zip_line(run, text, pass);
  return role;
}

[[gnu::noinline]] void search_zip_line(RunState& run, std::string_view text, FilterPassState& pass) {
  search_zip(run, text, pass);
}

void inspect_begin_line(RunState& run, std::string_view piece, FilterPassState& pass) {
  const LineRole role = pass.bounds.observe(piece, pass.line_start, false);
  keep_piece(pass, piece, piece, role);  // the begin line is written whatever the body state
  arm_check(run, pass, BodyEncoding::uuencode, kBeginWindow, true);
}

}  // namespace qm
