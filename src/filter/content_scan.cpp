#include "filter/content_scan.h"

#include <string_view>

#include "policy/events.h"
#include "policy/match.h"
#include "util/codecs.h"
#include "util/strings.h"

namespace qm {

namespace {

constexpr std::string_view kExecutableEvent = "[encoded attachment body]";

// The encodings of the bytes "MZ" followed by any third byte: base64 at the
// start of a line, uuencode after the line's length character.
bool base64_executable(std::string_view line) {
  return line.size() >= 3 && line[0] == 'T' && line[1] == 'V' && line[2] >= 'o' && line[2] <= 'r';
}

bool uuencoded_executable(std::string_view line) {
  return line.size() >= 4 && line[1] == '3' && line[2] == '5' && line[3] >= 'H' && line[3] <= 'K';
}

void check_executable(RunState& run, std::string_view line, FilterPassState& pass) {
  --pass.exe_check_lines;
  BodyState deletion;
  if (base64_executable(line)) {
    deletion = BodyState::deleting_mime;
  } else if (uuencoded_executable(line)) {
    deletion = BodyState::deleting_uu;
  } else {
    return;
  }
  if (run.settings.kill_exe == YesNo::yes) {
    run.settings.current_action = FilterAction::kill;
    kill_message(run, kExecutableEvent);
    return;
  }
  pass.body_state = deletion;
  run.settings.current_action = FilterAction::delete_;
  ++run.counters.exec_count;
  record_event(run, kExecutableEvent);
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
    if (match_attachment(run, st.zip_header)) {
      if (run.killed) return;
      if (run.settings.current_action == FilterAction::delete_) {
        pass.body_state = BodyState::deleting_mime;
        record_event(run, entry);
      } else {
        warn_not_acting(run, "Can't rename inside ZIP", entry);
      }
    }
    pos = zip_scan(pos, static_cast<long>(end - pos), &st.zip_state);
  }
}

}  // namespace

void inspection_reset(InspectionState& state) {
  zip_scan_reset(&state.zip_state);
  state.zip_header.clear();
}

void inspect_line(RunState& run, std::string_view line, FilterPassState& pass) {
  if (pass.exe_check_lines > 0) check_executable(run, line, pass);
  if (run.killed) return;
  if (run.settings.search_zip == YesNo::yes) search_zip(run, line, pass);
}

}  // namespace qm
