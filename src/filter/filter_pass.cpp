// The filter pass spools the message as it arrives (every block read goes
// to the spool whole, NUL bytes included) and reads it in pieces of at most
// 999 bytes (the pieces of a 1000-byte line buffer), each through five steps
// in order: the message header duties, uuencode begin lines, part header
// blocks, content inspection, and the body state that decides whether the
// piece goes out. What changes is noted in the delivery plan. Where a piece
// is read for its meaning it ends at its first NUL (part header lines
// excepted: there a NUL ends a value only). A lone CR ends a piece as
// readers take it for a line end.
//
// A part stays open from its header block until its body ends: until then
// the edits noted behind the block's start are held, so that a finding in
// the body can still rename the block and drop the body whole.
//
// Beside the blocks, every part header (and the message header) is read
// strictly, all its lines, as a whole. One that is not clean and names
// something is taken for an attachment whose name cannot be read for sure:
// it matches under the generic name, its unsound fields and its Content
// fields go (each an empty replacement) and the canonical fields take their
// place at its end. Its edits are held from its first line; once it is
// known to be such a header, the fields already read are found again in
// the spool, and those read later are noted as they end.
#include "filter/filter_pass.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/warning_lines.h"
#include "filter/body_deletion.h"
#include "filter/content_scan.h"
#include "filter/header_rewrite.h"
#include "filter/part_guard.h"
#include "filter/pass_state.h"
#include "mime/header_parser.h"
#include "mime/mime_structure.h"
#include "mime/param_encoder.h"
#include "mime/strict_header.h"
#include "policy/events.h"
#include "policy/match.h"
#include "policy/rename.h"
#include "util/line_reader.h"
#include "util/strings.h"
#include "util/writer.h"

namespace qm {

namespace {

constexpr std::string_view kForgedDeliveredTo = "[forged Delivered-To header]";

// What the first byte of a line may begin, so that an ordinary body line is
// turned away from every step it cannot concern after one look-up.
enum : unsigned char {
  kMayBeBegin = 1,   // a uuencode begin line
  kMayBeHeader = 2,  // a part header line: a Content- header or a folded continuation
  kMayEndPart = 4,   // a blank or boundary line, which may end a part
  kLineEnd = 8,      // CR or LF: a piece that ends with one is a whole line
  kMayEndUu = 16,    // the end line of a uuencoded block
};
constexpr std::array<unsigned char, 256> kFirstByte = [] {
  std::array<unsigned char, 256> t{};
  t['b'] = t['B'] = kMayBeBegin;
  t['e'] = kMayEndUu;
  t['C'] = t['c'] = t[' '] = t['\t'] = t['\f'] = t['\v'] = kMayBeHeader;
  t['-'] = kMayEndPart;
  t['\r'] = t['\n'] = kMayEndPart | kLineEnd;
  return t;
}();
constexpr unsigned char byte_class(char c) { return kFirstByte[static_cast<unsigned char>(c)]; }

// The body lines that a quiet pass takes and passes on as they are, by
// their first two bytes: those that begin with none of the bytes above,
// those that begin with a blank (outside a block no continuation), and
// those whose second byte rules out "begin" and "Content-".
constexpr LineReader::LineFilter kQuietLines = [] {
  LineReader::LineFilter t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = kFirstByte[c] == 0 ? LineReader::kPassLine : LineReader::kSeeLine;
  t[' '] = t['\t'] = t['\f'] = t['\v'] = LineReader::kPassLine;
  t['b'] = t['B'] = 'e';
  t['C'] = t['c'] = 'o';
  t['e'] = LineReader::kPassLine;
  return t;
}();
// Inside a uuencoded block the structure reader also sees the lines that
// may be its end line.
constexpr LineReader::LineFilter kQuietBlockLines = [] {
  LineReader::LineFilter t = kQuietLines;
  t['e'] = 'n';
  return t;
}();

// A rewritten block, put together in place. Every text it holds comes from
// a 512-byte field, so the block always fits.
class BlockText {
 public:
  void clear() noexcept { size_ = 0; }
  void put(std::string_view text) noexcept {
    std::memcpy(buf_.data() + size_, text.data(), text.size());
    size_ += text.size();
  }
  void push_back(char c) noexcept { buf_[size_++] = c; }
  void push_front(char c) noexcept {
    std::memmove(buf_.data() + 1, buf_.data(), size_++);
    buf_[0] = c;
  }
  std::string_view view() const noexcept { return {buf_.data(), size_}; }
  operator std::string_view() const noexcept { return view(); }

 private:
  std::array<char, 8 * Text512::kCapacity> buf_;
  std::size_t size_ = 0;
};

// Appends one name parameter and its line end: the encoded name, or the
// generic name when the name cannot be encoded. The generic name is cut so
// the parameter fits the 512-byte parameter buffer.
void append_name_param(BlockText& out, const NameParam& slot, std::string_view param, const Settings& s, Text512& buffer) {
  if (!encode_name_param(slot, param, buffer)) {
    buffer.assign(param);
    buffer.append("=\"");
    buffer.append(s.generic_name.view().substr(0, Text512::kCapacity - param.size() - 3));
    buffer.append("\"");
  }
  out.put(buffer.view());
  out.put("\n");
}

// The block in its fixed form, which takes the place of the block as read.
void rewritten_block(BlockText& out, const PartHeader& h, const Settings& s, Text512& buffer) {
  out.clear();
  const NameParam* slot = h.current_slot();
  if (!slot) return;  // a rewritten block always has a chosen slot
  constexpr std::string_view kName = "\tname", kFilename = "\tfilename";
  // Most names go out as they came, written in place; one that does after
  // the longer parameter name does after the shorter one too.
  if (writes_plain(*slot, kFilename.size())) {
    const std::string_view name = slot->value.view();
    if (!h.content_type.empty()) {
      out.put("Content-Type: ");
      out.put(h.content_type.view());
      out.put(";\n\tname=\"");
      out.put(name);
      out.put("\"\n");
    }
    out.put("Content-Disposition: attachment;\n\tfilename=\"");
    out.put(name);
    out.put("\"\n");
  } else {
    if (!h.content_type.empty()) {
      out.put("Content-Type: ");
      out.put(h.content_type.view());
      out.put(";\n");
      append_name_param(out, *slot, kName, s, buffer);
    }
    out.put("Content-Disposition: attachment;\n");
    append_name_param(out, *slot, kFilename, s, buffer);
  }
  if (!h.transfer_encoding.empty()) {
    out.put("Content-Transfer-Encoding: ");
    out.put(h.transfer_encoding.view());
    out.put("\n");
  }
  if (s.pass_contentid == YesNo::yes && !h.content_id.empty()) {
    out.put("Content-ID: ");
    out.put(h.content_id.view());
    out.put("\n");
  }
}

constexpr std::string_view kSubjectName = "Subject:";
constexpr std::string_view kStampName = "X-Filtered-With:";
constexpr std::string_view kInfoName = "X-QuillMoth-Info:";
constexpr std::string_view kQuarantineName = "X-QuillMoth-Quarantine:";

// Every block read from the input goes to the spool as it is, and to the
// copy for the quarantine when there is one.
class SpoolTee final : public ReadTee {
 public:
  SpoolTee(Writer& spool, ReadTee* next) : spool_(spool), next_(next) {}
  void copy(std::string_view block) override {
    spool_.write(block);
    if (next_) next_->copy(block);
  }

 private:
  Writer& spool_;
  ReadTee* next_;
};

// The part whose verdict is still open: its header block has been read and
// its body is being read. What inspection finds in the body may still
// rename the block and drop the body, so the block's edit, and every edit
// noted after it, waits until the part is settled.
struct OpenPart {
  bool active = false;
  std::size_t header = 0;  // which of the pass's two header records holds the block
  long long block_start = 0;
  long long block_end = 0;
  long long body_start = -1;  // where its body begins; -1 while its header is read
  bool rewritten = false;     // the block is written in its fixed form
  bool matched = false;       // the block matched the policy (or a finding renamed it)
  long long dropped_to = -1;  // where the last range dropped from its body ended
  bool blank_after = false;   // the block runs into a delimiter: its rewrite ends with a blank line
  bool whole = false;         // the header was written anew as a whole (its record is unsure_header_)
};

// Where a part header read strictly stands.
enum class HeaderLead : std::uint8_t {
  none,        // it has begun
  first_line,  // nothing of it read yet (after a delimiter)
  blanks,      // only blank lines read: the line after them decides
};

class FilterPass final : public BodyFindingSink {
 public:
  FilterPass(RunState& run, int spool_fd, ReadTee* input_copy) : run_(run), spool_(spool_fd), tee_(spool_, input_copy) {
    run_.message_id.clear();
    run_.plan.reset(spool_fd);
    run_.warning_types.reset(spool_fd);
    inspection_reset(state_);
    state_.findings = this;
    state_.inspection.spool = &spool_reader_;
    begin_header(true, false);
  }

  PassResult run() {
    LineReader input(run_.input_fd);
    input.split_at_lone_cr();
    input.tee_to(&tee_);
    std::string_view piece, text;
    LineReader::Status status;
    while ((status = input.next(piece, text)) == LineReader::Status::piece) {
      at_ = pos_;
      pos_ += static_cast<long long>(piece.size());
      if ((piece[0] | 0x20) == 'c' && warnings_.arms(text) && !run_.warning_types.add(at_)) return PassResult::spool_failed;
      if (!filter_line(piece, text)) return PassResult::spool_failed;
      if (run_.killed) return PassResult::done;
      follow_rest(state_, piece, state_.line_start);
      // The body lines that follow a quiet one and would be passed on as
      // they are go by unread (they are in the spool already).
      if (quiet_ && !body_lines_wanted(state_) && !checking_executable()) {
        const std::string_view skipped = input.skip_lines(state_.structure.in_uu_block() ? kQuietBlockLines : kQuietLines);
        pos_ += static_cast<long long>(skipped.size());
        follow_rest(state_, skipped, true);
      }
    }
    // A read error is not the end of the message: delivering what was read
    // would lose the rest of it.
    if (status == LineReader::Status::error) return PassResult::input_unreadable;
    at_ = pos_;
    if (header_open_ && hook_unsettled_ && !hook_colon_) abandon_header();
    if (header_open_ && !header_pending_ && header_lead_ == HeaderLead::none) {
      // A header the input ends in is read by readers all the same.
      if (!end_part_header(HeaderEnd::input)) return PassResult::spool_failed;
      if (run_.killed) return PassResult::done;
    }
    if (search_zip_) {
      // A body still being collected is judged while its part is open.
      inspection_finish(run_, state_);
      if (run_.killed) return PassResult::done;
      if (!apply_inspection()) return PassResult::spool_failed;
    }
    // The message may end inside a block: what was held behind its start
    // goes out as it is.
    if (!settle_part() || !close_drop(pos_) || (run_.plan.holding() && !run_.plan.release(nullptr)))
      return PassResult::spool_failed;
    return spool_.flush() && run_.plan.ok() ? PassResult::done : PassResult::spool_failed;
  }

  bool body_finding(RunState& run, const BodyFinding& finding) override {
#ifdef QM_EARLIER_BODY_FINDINGS
    (void)run;
    return false;  // the body alone is acted on
#endif
    if (!part_.active || part_.body_start < 0 || at_ < part_.body_start) return false;
    PartHeader& h = part_.whole ? unsure_header_ : headers_[part_.header];
    const bool encoded = finding.kind == BodyFindingKind::encoded_message;
    if (!part_.matched) {
      if (!h.has_name || !h.current_slot()) {
        use_generic_name(h, run.settings.generic_name.view(), encoded ? "eml" : "");
        h.current = NameSlot::name;
      }
      rename_attachment(run, h, finding.action);
      part_.matched = part_.rewritten = true;
    }
    // An encoded message part is told by the name it had, as when its header says so.
    if (encoded) record_event(run, finding.action, h.current_slot()->old_value.view());
    if (finding.action == FilterAction::delete_ && !dropping_) {
      // The whole body goes, from its first byte (or from where the last
      // deletion in it ended: what that one wrote again stays).
      start_body_deletion(state_);
      const long long from = part_.body_start > part_.dropped_to ? part_.body_start : part_.dropped_to;
      run_.plan.drop_held_from(from);
      dropping_ = true;
      drop_start_ = from;
    }
    return true;
  }

 private:
  PartHeader& block() { return headers_[current_header_]; }

  // The body being read is checked for an executable's signature.
  bool checking_executable() const noexcept { return state_.exe_check_lines > 0 || state_.inspection.probe.active(); }

  // What a step of the line does next: the rest of the steps, nothing more
  // (the line is through), or fail (the plan cannot be noted).
  enum class LineStep : std::uint8_t { go_on, done, failed };
  static LineStep through(bool ok) noexcept { return ok ? LineStep::done : LineStep::failed; }

  // Returns false when the plan cannot be noted.
  // `text` is the piece up to its first NUL byte.
  bool filter_line(std::string_view piece, std::string_view text) {
    // A piece that follows one without a line end is the tail of a long line.
    const bool tail = line_cut_;
    line_cut_ = (byte_class(piece.back()) & kLineEnd) == 0;
    line_shape_ = nullptr;
    LineStep step = strict_step(piece, text, tail);
    if (step != LineStep::go_on) return step == LineStep::done;
    if (tail && dropping_line_) {
      // The later pieces of a dropped header line go with it.
      dropping_line_ = line_cut_;
      return note({at_, static_cast<long long>(piece.size()), EditKind::replace, false, {}});
    }
    dropping_line_ = false;
    state_.line_start = !tail;
    const unsigned char first = byte_class(piece[0]);

    bool block_line = false;
    if (quiet_ && (first & kMayBeBegin) == 0 && piece[0] != '-' &&
        ((first & (kMayEndUu | kMayEndPart)) == 0 || !state_.structure.in_uu_block())) {
      step = quiet_line(piece, text, first, block_line);
    } else {
      step = loud_line(piece, text, tail, first, block_line);
    }
    if (step == LineStep::go_on) step = follow_block(block_line);
    LineRole role = LineRole::body;
    if (step == LineStep::go_on) step = observe_line(piece, text, role);
    if (step != LineStep::go_on) return step == LineStep::done;

    // Step 5: the body state decides whether the piece is written.
    const Keep kept = keep_piece(state_, piece, role);
    quiet_ = !line_cut_ && !state_.in_message_header && !out_in_header_ && state_.body_state == BodyState::copy &&
             !state_.in_block && state_.structure.in_body() && !header_open_ && !body_follows_ && !loose_begin_.pending;
    return note_kept(kept, piece, text, tail);
  }

  // The strict reading of header lines, and a begin line without a mode
  // that waited for this line. (A quiet piece is a body line with nothing
  // pending: only a Content- line can open a header there.)
  LineStep strict_step(std::string_view piece, std::string_view text, bool tail) {
    if (quiet_ && (byte_class(piece[0]) & kMayBeHeader) == 0) return LineStep::go_on;
    if (!tail && loose_begin_.pending) {
      loose_begin_.pending = false;
      if (is_uu_data_line(text) && !take_loose_begin()) return LineStep::failed;
      if (run_.killed) return LineStep::done;
    }
    if (!strict_piece(piece, tail)) return LineStep::failed;
    return run_.killed ? LineStep::done : LineStep::go_on;
  }

  // A quiet line: steps 1 and 2 have nothing to do with it, and unless it
  // begins a block, neither have the others. (Outside a uuencoded block, a
  // blank line that is no block line is a body line too; it tells the
  // structure reader that a part's header blocks are through.)
  LineStep quiet_line(std::string_view piece, std::string_view text, unsigned char first, bool& block_line) {
    state_.content_line = ContentLine::other;
    block_line = (first & kMayBeHeader) != 0 && parse_header_line(piece, false, block(), state_.content_line, line_shape_);
    if (block_line) {
      quiet_ = false;
      return LineStep::go_on;
    }
    const LineRole role =
        (first & kMayEndPart) != 0 ? state_.structure.observe(piece, true, false, state_.content_line) : LineRole::body;
    if (search_zip_ || state_.inspection.watch.active() || checking_executable()) {
      // The inspection may drop the body, or kill the message.
      inspect_observed(run_, piece, text, state_, role);
      if (run_.killed) return LineStep::done;
      if (!apply_inspection()) return LineStep::failed;
      if (state_.body_state != BodyState::copy) {
        quiet_ = false;
        return through(keep(piece, text, role));
      }
    }
    // A line of a header read strictly (the one that opens it too) leaves
    // the pass loud: the next line may end that header.
    quiet_ = !line_cut_ && !header_open_;
    return LineStep::done;
  }

  // Steps 1 to 3 of any other line: the message header, begin lines, part
  // header blocks.
  LineStep loud_line(std::string_view piece, std::string_view text, bool tail, unsigned char first, bool& block_line) {
    quiet_ = false;  // until this line is through

    // Step 1: the message header (the tail of a long line is neither a
    // blank line nor a header line of its own).
    if (state_.in_message_header && !tail) {
      if (!message_header_line(piece, text)) return LineStep::failed;
      if (dropped_line_) {
        dropped_line_ = false;
        return LineStep::done;
      }
    }

    // Inside a body being deleted, begin lines and header blocks are part
    // of what is dropped: they are neither judged nor written.
    const bool deleting = state_.body_state == BodyState::deleting_mime || state_.body_state == BodyState::deleting_uu;

    // Step 2: uuencode begin lines, in any phase.
    std::string_view begin_name;
    // (A piece that begins with 'b' or 'B' has them in its text too.)
    if (!deleting && (first & kMayBeBegin) != 0 && read_uu_begin_line(text, begin_name) &&
        !watch_takes_begin_line(run_, piece, state_))
      return through(filter_begin_line(piece, begin_name));
    if (!deleting && (first & kMayBeBegin) != 0 && !tail && !line_cut_) note_loose_begin(piece, text);

    // Step 3: part header blocks. The tail of a long block line belongs to
    // the block; the tail of any other line starts none.
    // The parser also tells the body tracker what a whole line it looked at
    // is; a line it turns away by its first byte is no Content- header.
    state_.content_line = deleting || tail ? ContentLine::unknown : ContentLine::other;
    block_line = !deleting && (tail ? state_.in_block && parse_header_tail(piece, block())
                                    : (first & kMayBeHeader) != 0 && parse_header_line(piece, state_.in_block, block(),
                                                                                       state_.content_line, line_shape_));
    return LineStep::go_on;
  }

  // A block line opens a block (settling the part before it); any other
  // line ends the block that is open.
  LineStep follow_block(bool block_line) {
    if (block_line) {
      if (!state_.in_block) {
        // A new block settles the part before it; what is noted from here
        // on waits for the new part's verdict.
        if (!settle_part()) return LineStep::failed;
        state_.in_block = true;
        state_.block_start = at_;
        run_.plan.hold();
      }
    } else if (state_.in_block) {
      if (!end_block()) return LineStep::failed;
      if (run_.killed) return LineStep::done;  // the message is absorbed: nothing more is judged or logged
    }
    return LineStep::go_on;
  }

  // Step 4: content inspection, which also tells what the piece is.
  LineStep observe_line(std::string_view piece, std::string_view text, LineRole& role) {
    role = state_.structure.observe(piece, state_.line_start, state_.in_block, state_.content_line);
    if (part_.active) {
      if (is_boundary_role(role)) {
        // The body ends here: it is judged before its part is settled.
        if (search_zip_) {
          inspection_body_end(run_, state_);
          if (run_.killed) return LineStep::done;
          if (!apply_inspection()) return LineStep::failed;
        }
        if (!settle_part()) return LineStep::failed;
      } else if (part_.body_start < 0) {
        if (role == LineRole::header_end) part_.body_start = pos_;
        if (role == LineRole::body_start) part_.body_start = at_;
      }
    }
    if (role == LineRole::delimiter || (role == LineRole::header_end && !state_.structure.in_body()))
      begin_header(role != LineRole::delimiter, false);  // a part header follows, or the header of a carried message
    inspect_observed(run_, piece, text, state_, role);
    if (run_.killed) return LineStep::done;
    if (search_zip_) {
      if (!apply_inspection()) return LineStep::failed;
      mark_body_start();
    }
    return LineStep::go_on;
  }

  // A collected body the inspection judged for deletion while no part held
  // it is dropped alone: from its first byte (or from where the last edit
  // noted ends, when that lies inside it) up to the piece being read, or up
  // to the block that follows it.
  bool apply_inspection() {
    InspectionState& st = state_.inspection;
    if (!st.drop_body) return true;
    st.drop_body = false;
    if (st.body_start < 0 || st.body_start >= at_) return true;
    const long long block = state_.in_block ? state_.block_start : part_.active ? part_.block_start : -1;
    if (block > st.body_start) {
      // A block begins behind the body: what is held is that block's and
      // lies behind it, so the drop goes in front of it.
      const long long end = block;
      const long long from = run_.plan.released_end() > st.body_start ? run_.plan.released_end() : st.body_start;
      if (from >= end) return true;
      const Edit drop{from, end - from, EditKind::replace, false, {}};
      // Inside a header read strictly the held edits are put in order as they go out.
      return header_held() ? add_header_edit(drop) : run_.plan.add_released(drop);
    }
    if (!close_drop(at_)) return false;
    run_.plan.drop_held_from(st.body_start);
    const long long last = run_.plan.last_end();
    dropping_ = true;
    drop_start_ = last > st.body_start ? last : st.body_start;
    return close_drop(at_);
  }

  // Notes where a collected body begins, when the inspection asked for it
  // at this piece: the spool holds the input, so that is where the piece
  // begins or ends.
  void mark_body_start() {
    InspectionState& st = state_.inspection;
    if (st.mark == BodyStartMark::none) return;
    st.body_start = st.mark == BodyStartMark::before_piece ? at_ : pos_;
    st.mark = BodyStartMark::none;
  }

  // Step 1 for a whole line of the message header: the Message-ID is kept
  // and a forged Delivered-To line dropped under -l.
  bool message_header_line(std::string_view piece, std::string_view text) {
    if (is_blank_line(piece)) {
      state_.in_message_header = false;
      run_.plan.note_input_header_end(at_);
      return true;
    }
    if (starts_with_nocase(text, "Message-ID:")) run_.message_id.assign(text);
    if (run_.options.loop && starts_with_nocase(text, "Delivered-To:")) {
      record_event(run_, FilterAction::skip, kForgedDeliveredTo);
      dropped_line_ = true;
      dropping_line_ = line_cut_;
      return note({at_, static_cast<long long>(piece.size()), EditKind::replace, false, {}});
    }
    return true;
  }

  // The header of the message as it goes out (what the pass keeps of the
  // one that came in) ends at its first blank line: up to there the places
  // the delivery pass stamps are noted.
  bool output_header_line(std::string_view piece, std::string_view text) {
    if (is_blank_line(piece)) {
      out_in_header_ = false;
      return note({at_, 0, EditKind::header_end, subject_seen_, {}});
    }
    if (starts_with_nocase(text, kSubjectName)) {
      subject_seen_ = true;
      subject_at_ = at_;
      ++subject_lines_;
      return note({at_, static_cast<long long>(kSubjectName.size()), EditKind::subject, false, {}});
    }
    if (starts_with_nocase(text, kStampName) || starts_with_nocase(text, kInfoName) ||
        (rename_quarantine_field_ && starts_with_nocase(text, kQuarantineName)))
      return note({at_, 0, EditKind::old_field, false, {}});
    return true;
  }

  // Notes an edit for the delivery pass, after any body being dropped.
  bool note(const Edit& edit) {
    if (!close_drop(edit.offset)) return false;
    if (run_.plan.held_full(edit.text.size()) && !settle_part(true)) return false;
    return run_.plan.add(edit);
  }

  // Step 5 alone.
  bool keep(std::string_view piece, std::string_view text, LineRole role) {
    return note_kept(keep_piece(state_, piece, role), piece, text, false);
  }

  // Pieces dropped one after the other make one range the delivery pass
  // leaves out.
  bool note_kept(Keep kept, std::string_view piece, std::string_view text, bool tail) {
    switch (kept) {
      case Keep::drop:
        if (!dropping_) {
          dropping_ = true;
          drop_start_ = at_;
        }
        return true;
      case Keep::write_after_blank:
      case Keep::write: break;
    }
    const long long held = kept == Keep::write ? 0 : static_cast<long long>(state_.held_blank.size());
    if (dropping_) {
      // The blank line held back is the last piece dropped: it stays.
      if (!close_drop(at_ - held)) return false;
      // The piece that ended the deletion is written: a later deletion in
      // the same body keeps it.
      if (part_.active) part_.dropped_to = pos_;
    }
    if (!out_in_header_) return true;
    if (held > 0) {
      // The blank line written again ends the header that goes out.
      out_in_header_ = false;
      return note({at_ - held, 0, EditKind::header_end, subject_seen_, {}});
    }
    return tail || output_header_line(piece, text);
  }

  bool close_drop(long long end) {
    if (!dropping_) return true;
    dropping_ = false;
    if (part_.active) part_.dropped_to = end;
    if (end <= drop_start_) return true;
    const Edit edit{drop_start_, end - drop_start_, EditKind::replace, false, {}};
    if (run_.plan.held_full(0) && !settle_part(true)) return false;
    return run_.plan.add(edit);
  }

  // The open part's verdict is final: its block's edit and the edits held
  // behind it go into the plan (those inside a rewritten block give way to it).
  // While a header is read strictly its edits stay held (`full`: the
  // holding area is full, and what it holds goes out all the same); a
  // block settled inside it has its edit held with them.
  bool settle_part(bool full = false) {
    const bool keep_held = header_held() && !full;
    if (!part_.active) return !run_.plan.holding() || state_.in_block || keep_held || run_.plan.release(nullptr);
    part_.active = false;
    const bool inside = keep_held && part_.block_start >= header_start_;
    if (!part_.rewritten) return inside || run_.plan.release(nullptr);
    rewritten_block(block_text_, headers_[part_.header], run_.settings, param_buffer_);
    if (part_.blank_after) block_text_.push_back('\n');
    const Edit edit{part_.block_start, part_.block_end - part_.block_start, EditKind::replace, false, block_text_};
    return inside ? run_.plan.add(edit) : run_.plan.release(&edit);
  }

  bool filter_begin_line(std::string_view piece, std::string_view name) {
    PartHeader& h = state_.uu_header;
    h.filename.value.assign(name);
    inspect_begin_line(run_, piece, name, state_);
    if (search_zip_) mark_body_start();
    judge_begin_line(match_attachment(run_, h));
    if (run_.killed) return true;
    return note({at_, static_cast<long long>(piece.size()), EditKind::replace, false, begin_text_.view()});
  }

  // The begin line in uu_header has been matched: its event, its deletion,
  // and its text in begin_text_ (mode 600; a name that matched only as a
  // reader cuts it goes under the generic name).
  void judge_begin_line(const Verdict& verdict) {
    PartHeader& h = state_.uu_header;
    if (verdict.matched) {
      if (run_.killed) return;
      if (verdict.action == FilterAction::delete_) {
        start_uu_deletion(state_, false);
        state_.exe_check_lines = 0;
        state_.inspection.probe.stop();
      }
      record_event(run_, verdict.action, h.current_slot()->old_value.view());
    }
    const NameParam* slot = h.current_slot();
    std::string_view written = slot ? slot->value.view() : std::string_view{};
    if (written.empty() && slot && !slot->old_value.empty()) written = run_.settings.generic_name.view();
    begin_text_.assign("begin 600 ");
    begin_text_.append(written);
    begin_text_.append("\n");
    h.clear();
  }

  // A begin line without a mode number: judged once the next line shows
  // uuencoded data, as a uudecoder decodes it then. Until then it is copied.
  void note_loose_begin(std::string_view piece, std::string_view text) {
    std::string_view whole, after_mode;
    if (!scan_loose_begin(text, whole, after_mode)) return;
    loose_begin_.at = at_;
    loose_begin_.length = static_cast<long long>(piece.size());
    loose_begin_.whole.assign(whole);
    loose_begin_.after_mode.assign(after_mode);
    loose_begin_.pending = true;
  }

  // The loose begin line is written anew, as a begin line is: with mode 600
  // and the name renamed when either reading of it matches. Nothing has
  // been noted since the line.
  bool take_loose_begin() {
    PartHeader& h = state_.uu_header;
    Verdict verdict;
    for (const Text512* name : {&loose_begin_.whole, &loose_begin_.after_mode}) {
      if (name->empty()) continue;
      h.clear();
      h.filename.value = *name;
      if ((verdict = match_attachment(run_, h)).matched) break;
    }
    if (!verdict.matched) {
      h.clear();
      h.filename.value = loose_begin_.whole;
      (void)match_attachment(run_, h);  // trims the name and chooses the slot
    }
    judge_begin_line(verdict);
    if (run_.killed) return true;
    return note({loose_begin_.at, loose_begin_.length, EditKind::replace, false, begin_text_.view()});
  }

  // The line just read ended a part header block: the block opens a part.
  bool end_block() {
    PartHeader& h = block();
    state_.in_block = false;
    const bool in_header = (header_open_ || header_ended_at_ == at_) && state_.block_start >= header_start_;
    // The first name is kept for a header found unsure later on; once the
    // header has ended (at this piece), nothing more of it is judged.
    if (in_header && header_open_ && h.has_name && unsure_name_.empty())
      unsure_name_.assign(h.name.value.empty() ? h.filename.value.view() : h.name.value.view());
    if (in_header && h.has_name) header_named_ = true;
    if (state_.block_start >= unsure_from_ && state_.block_start < unsure_to_) {
      // The header it stands in is written anew as a whole.
      if (state_.structure.encoded_part(h) && !unsure_encoded_) {
        unsure_encoded_ = true;
        start_header_deletion(state_);
      }
      block().clear();
      return true;
    }
    const bool encoded_part = guard_block(h);
    bool matched = false;
    state_.inspection.pending_name.clear();
    if (h.has_name) {
      const Verdict verdict = match_attachment(run_, h);
      if (run_.killed) return true;
      matched = verdict.matched;
      if (search_zip_) {
        const NameParam* named = h.current_slot();
        if (named) state_.inspection.pending_name.assign(matched ? named->old_value.view() : named->value.view());
      }
      if (matched || encoded_part) {
        // An encoded message part loses its body whatever its name.
        const FilterAction action = encoded_part ? FilterAction::delete_ : verdict.action;
        if (action == FilterAction::delete_) start_header_deletion(state_);
        const NameParam* slot = h.current_slot();
        record_event(run_, action, matched ? slot->old_value.view() : slot->value.view());
      }
    }
    // A named block that runs into a delimiter gets the blank line that ends it.
    const bool blank_after = h.has_name != 0 && header_ended_at_ == at_ && header_end_kind_ == HeaderEnd::delimiter;
    part_ = OpenPart{true, current_header_, state_.block_start, at_, -1, h.has_name != 0, matched || encoded_part,
                     -1,   blank_after};
    current_header_ ^= 1;
    block().clear();
    return true;
  }

  // A block whose name could not be read for sure gets the generic name; an
  // encoded message part gets it with the extension eml when it has no name
  // of its own. Returns whether it is such a part (its body is deleted).
  bool guard_block(PartHeader& h) {
    const bool encoded_part = state_.structure.encoded_part(h);
    if (h.name_unsure) {
      use_generic_name(h, run_.settings.generic_name.view(), {});
    } else if (encoded_part && !h.has_name) {
      use_generic_name(h, run_.settings.generic_name.view(), "eml");
    }
    return encoded_part;
  }

  // How a part header read strictly ends.
  enum class HeaderEnd : std::uint8_t {
    blank,      // at its blank line
    delimiter,  // at a delimiter line, with no blank line
    text,       // at a line of body text (a header read inside a body)
    input,      // at the end of the input
  };

  // Whether the edits noted now belong to a header read strictly, and stay held.
  bool header_held() const noexcept { return header_open_ && header_lead_ == HeaderLead::none && !header_pending_; }

  // A line that can belong to a header: a continuation line, or a field
  // name of printable bytes directly followed by a colon.
  static bool is_field_line(std::string_view piece) {
    if (piece[0] == ' ' || piece[0] == '\t') return true;
    const void* colon = std::memchr(piece.data(), ':', piece.size());
    if (colon == nullptr || colon == piece.data()) return false;
    for (const char* p = piece.data(); p != colon; ++p)
      if (*p < 0x21 || *p > 0x7E) return false;
    return true;
  }

  // A line whose field name (printable bytes up to a colon) holds
  // "content-": as the first line of a body, readers that look for part
  // headers there take it for one.
  static bool names_content_field(std::string_view piece) {
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos || colon < 8) return false;
    for (std::size_t i = 0; i < colon; ++i) {
      const char c = piece[i];
      if (c < 0x21 || c > 0x7E) return false;
      if ((c | 0x20) == 'c' && i + 8 <= colon && equals_nocase(piece.substr(i, 8), "content-")) return true;
    }
    return false;
  }

  // The strict reading of the piece, before the steps. Opens a header read
  // inside a body where a reader would take the line for one, and ends the
  // header the piece ends (the piece is then no line of it).
  bool strict_piece(std::string_view piece, bool tail) {
    // Outside a header only a Content- line can open one (or, right after
    // a header, a line that names a Content- field): other lines go by.
    if (!header_open_ && !body_follows_ && (tail || (byte_class(piece[0]) & kMayBeHeader) == 0)) return true;
    return strict_reading(piece, tail);
  }

  [[gnu::noinline]] bool strict_reading(std::string_view piece, bool tail) {
    bool again;
    do {
      again = false;
      if (!read_strictly(piece, tail, again)) return false;
    } while (again && !run_.killed);
    return true;
  }

  // One reading of the piece; `again` when it is to be read once more (as
  // a body line after a header that it did not belong to).
  bool read_strictly(std::string_view piece, bool tail, bool& again) {
    const bool first_body_line = body_follows_;
    body_follows_ = false;
    const bool deleting = state_.body_state == BodyState::deleting_mime || state_.body_state == BodyState::deleting_uu;
    if (!header_open_) {
      if (tail || deleting || state_.in_message_header) return true;
      const bool content_line = (byte_class(piece[0]) & kMayBeHeader) != 0 && starts_with_nocase(piece, "Content-");
      if (!content_line && !(first_body_line && names_content_field(piece))) return true;
      const bool field = is_field_line(piece);
      if (!field && !content_line) return true;
      // Readers that look for part headers anywhere in a body take it for
      // one. A Content- line that is no field line is one only when it or
      // its continuation lines hold a colon.
      begin_header(false, true);
      hook_unsettled_ = !field;
      hook_first_ = true;
      hook_colon_ = false;
    }
    if (header_pending_) {
      header_pending_ = false;
      if (deleting) {
        // A header inside a body being deleted goes with it.
        header_open_ = false;
        return true;
      }
      strict_.reset(header_message_);
      if (header_lead_ == HeaderLead::none) start_held_header();
    }
    if (tail) {
      strict_.take(piece, false);
      return true;
    }
    const bool delimiter =
        piece[0] == '-' && state_.structure.stack().match(piece, state_.structure.stack().depth()).index >= 0;
    const bool blank = is_blank_line(piece);
    if (header_lead_ != HeaderLead::none && !delimiter) {
      // A part header that is empty, followed by lines shaped like header
      // lines: readers that skip the blank lines read those as its header.
      // The blank lines stay; what follows them is read as in a body.
      if (blank) {
        header_lead_ = HeaderLead::blanks;
        strict_.take(piece, true);
        return true;
      }
      if (header_lead_ == HeaderLead::blanks) {
        if (!is_field_line(piece)) {
          header_open_ = false;  // the header was empty: this is its body
          header_lead_ = HeaderLead::none;
          return true;
        }
        header_in_body_ = true;
      }
      header_lead_ = HeaderLead::none;
      start_held_header();
    }
    if (header_lead_ != HeaderLead::none) {
      header_open_ = false;  // an empty header that runs into a delimiter
      header_lead_ = HeaderLead::none;
      return true;
    }
    const bool hook_line = hook_unsettled_ && hook_first_;
    if (hook_unsettled_) {
      hook_first_ = false;
      if (hook_line || (!blank && (piece[0] == ' ' || piece[0] == '\t'))) {
        if (std::memchr(piece.data(), ':', piece.size()) != nullptr) hook_colon_ = true;
      } else if (!hook_colon_) {
        // Text that begins with Content-: the piece is read anew as a body line.
        abandon_header();
        again = true;
        return true;
      } else {
        hook_unsettled_ = false;
      }
    }
    if (delimiter || blank) return end_part_header(delimiter ? HeaderEnd::delimiter : HeaderEnd::blank);
    if (header_in_body_ && !hook_line && !is_field_line(piece)) {
      // The text after the header may begin another one.
      again = true;
      return end_part_header(HeaderEnd::text);
    }
    const bool ended = strict_.take(piece, true);
    line_shape_ = strict_.shape_of(piece);  // the block parser reads the line from it
    if (!ended) {
      if (piece[0] != ' ' && piece[0] != '\t') field_start_ = at_;  // the first field
      return true;
    }
    // The piece ends the field before it.
    bool ok = true;
    if (unsure_) {
      if (field_goes(strict_.last_field())) ok = drop_field(field_start_, at_);
    } else if (!strict_.clean() && strict_.names_something()) {
      ok = decide_unsure() && (run_.killed || find_drops(at_));
    }
    field_start_ = at_;
    return ok;
  }

  // A header opened at a line of text is not one after all: nothing was
  // noted for it.
  void abandon_header() {
    header_open_ = hook_unsettled_ = false;
    if (!part_.active && !state_.in_block && run_.plan.holding()) run_.plan.release(nullptr);
  }

  // A header read strictly begins with the next piece.
  void begin_header(bool message_header, bool in_body) {
    header_open_ = header_pending_ = true;
    header_message_ = message_header;
    header_in_body_ = in_body;
    header_lead_ = in_body || message_header ? HeaderLead::none : HeaderLead::first_line;
  }

  // Its first line is read next: from there its edits are held.
  void start_held_header() {
    header_start_ = field_start_ = at_;
    unsure_ = false;
    unsure_name_.clear();
    unsure_encoded_ = false;
    header_named_ = false;
    drop_from_ = drop_to_ = -1;
    header_ended_at_ = -1;
    if (!run_.plan.holding()) run_.plan.hold();
  }

  // The part header ends where the piece begins (`how`).
  bool end_part_header(HeaderEnd how) {
    header_open_ = false;
    header_ended_at_ = at_;
    header_end_kind_ = how;
    body_follows_ = how == HeaderEnd::blank;
    const bool last_field = strict_.finish();
    bool ok = true;
    PartHeader& h = unsure_header_;
    if (unsure_) {
      if (last_field && field_goes(strict_.last_field())) ok = drop_field(field_start_, at_);
    } else if (!strict_.clean() && strict_.names_something()) {
      ok = decide_unsure() && (run_.killed || find_drops(at_));
    } else if (!header_named_ && !strict_.container_type() && !strict_.location_name().empty()) {
      // A part without a name of its own is saved by one reader under the
      // last path segment of its Content-Location: that is judged as its
      // name, and on a match the header is written anew with it renamed.
      h.clear();
      h.filename.value.assign(strict_.location_name());
      const Verdict verdict = match_attachment(run_, h);
      if (run_.killed) return true;
      if (verdict.matched) {
        if (verdict.action == FilterAction::delete_) start_header_deletion(state_);
        record_event(run_, verdict.action, h.current_slot()->old_value.view());
        ok = take_header_whole() && find_drops(at_);
        unsure_ = true;
        unsure_from_ = header_start_;
      }
    }
    if (run_.killed || !ok) return ok;
    if (unsure_) {
      unsure_to_ = at_;
      ok = flush_drop();
      // The canonical fields where the header ends, with the blank line
      // that ends it when it has none of its own.
      h.transfer_encoding.assign(strict_.transfer_encoding());
      rewritten_block(block_text_, h, run_.settings, param_buffer_);
      if (how == HeaderEnd::delimiter || how == HeaderEnd::text) block_text_.push_back('\n');
      // After a last line without its line end, the fields begin a line of their own.
      if (how == HeaderEnd::input && line_cut_) block_text_.push_front('\n');
      ok = ok && add_header_edit({at_, 0, EditKind::replace, false, block_text_});
      part_ = OpenPart{true, current_header_, header_start_, at_, -1, false, true, -1, false, true};
    } else if (!part_.active && !state_.in_block && run_.plan.holding()) {
      ok = run_.plan.release(nullptr);
    }
    return ok;
  }

  // The header is not clean and names something: it matches under the
  // generic name, with its event and deletion, once.
  bool decide_unsure() {
    unsure_ = true;
    unsure_from_ = header_start_;
    unsure_to_ = LLONG_MAX;
    if (unsure_name_.empty() && state_.in_block && block().has_name)
      unsure_name_.assign(block().name.value.empty() ? block().filename.value.view() : block().name.value.view());
    Text512 why;
    why.assign("unsure \"");
    why.append(unsure_name_.empty() ? strict_.refused() : unsure_name_.view());
    why.append("\"");
    const FilterAction action = unsure_encoded_ ? FilterAction::delete_ : run_.settings.filter_action;
    if (action == FilterAction::kill) {
      kill_message(run_, why.view());
      return true;
    }
    PartHeader& h = unsure_header_;
    h.clear();
    use_generic_name(h, run_.settings.generic_name.view(), {});
    h.current = NameSlot::name;
    rename_attachment(run_, h, action);
    if (action == FilterAction::delete_) start_header_deletion(state_);
    record_event(run_, action, why.view());
    return take_header_whole();
  }

  // The header is to be written anew as a whole: what was settled of its
  // blocks gives way, and a part open before it is settled.
  bool take_header_whole() {
    if (part_.active && part_.block_start >= header_start_) {
      part_.active = false;  // its block goes with the header
    } else if (part_.active && !settle_part(true)) {
      return false;
    }
    run_.plan.withdraw_held_rewrites(header_start_);
    if (!run_.plan.holding()) run_.plan.hold();
    return true;
  }

  // The fields of the header up to `end` that go, found again in the spool.
  bool find_drops(long long end) {
    struct Sink final : DroppedFields {
      explicit Sink(FilterPass& pass) : pass_(pass) {}
      bool drop(long long from, long long to) override { return pass_.drop_field(from, to); }
      FilterPass& pass_;
    } sink(*this);
    return spool_.flush() && find_dropped_fields(spool_.fd(), header_start_, end, header_message_, sink);
  }

  // A field of the header goes; fields that go one after the other make one range.
  bool drop_field(long long from, long long to) {
    if (from >= to) return true;
    if (subject_seen_ && subject_at_ >= from && subject_at_ < to && --subject_lines_ == 0) subject_seen_ = false;
    if (drop_to_ == from) {
      drop_to_ = to;
      return true;
    }
    if (!flush_drop()) return false;
    drop_from_ = from;
    drop_to_ = to;
    return true;
  }

  bool flush_drop() {
    if (drop_from_ < 0) return true;
    const Edit edit{drop_from_, drop_to_ - drop_from_, EditKind::replace, false, {}};
    drop_from_ = drop_to_ = -1;
    return add_header_edit(edit);
  }

  // Notes an edit of the header being read: held, unless the holding area
  // is full (what it holds then goes out, and later edits are cut to what
  // lies behind it).
  bool add_header_edit(const Edit& edit) {
    if (run_.plan.held_full(edit.text.size()) && !settle_part(true)) return false;
    if (!run_.plan.holding()) run_.plan.hold();
    return run_.plan.add(edit);
  }

  // The inspection reads a body's raw text back from the spool, which holds
  // the message as it arrived: offsets are input offsets.
  class PassSpool final : public SpoolReader {
   public:
    explicit PassSpool(FilterPass& pass) : pass_(pass) {}
    // The body read back ends where the piece being read begins (the end of
    // the input once it is through); the tee has written that far.
    long long end() override { return pass_.spool_.flush() ? pass_.at_ : -1; }
    std::size_t read(long long offset, std::uint8_t* out, std::size_t n) override {
      const ssize_t got = ::pread(pass_.spool_.fd(), out, n, static_cast<off_t>(offset));
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

   private:
    FilterPass& pass_;
  };

  RunState& run_;
  Writer spool_;
  SpoolTee tee_;
  PassSpool spool_reader_{*this};
  FilterPassState state_;
  // The block being read and the block of the open part take turns in two records.
  std::array<PartHeader, 2> headers_;
  std::size_t current_header_ = 0;
  OpenPart part_;
  Text512 param_buffer_;  // one encoded name parameter at a time
  BlockText block_text_;  // one rewritten block at a time
  FixedText<600> begin_text_;
  long long at_ = 0;       // spool offset of the piece being read
  long long pos_ = 0;      // spool offset of the next piece
  bool dropping_ = false;  // the pieces since drop_start_ are left out
  long long drop_start_ = 0;
  bool dropped_line_ = false;   // step 1 dropped the line
  bool out_in_header_ = true;   // the header of the message that goes out is not through
  bool subject_seen_ = false;   // ... and it has a Subject line
  bool line_cut_ = false;       // the last piece had no line end
  bool dropping_line_ = false;  // the last piece was dropped, and the rest of its line goes too
  // The next piece, when its first byte can begin nothing the steps look for, is a
  // body line that only the part header step and the ZIP search may take: it
  // begins a line outside the message header, part header blocks and the
  // headers the structure reader follows, and nothing is being deleted (the
  // executable check takes it there).
  // False is always safe: the piece then goes through every step.
  bool quiet_ = false;
  const bool search_zip_ = run_.settings.search_zip == YesNo::yes;
  // Where the warnings may go is noted for the delivery pass (every piece
  // that begins with "C" or "c" is handed out, never stepped over).
  const WarningLines warnings_ = warning_lines(run_.settings);
  // With a quarantine, a field that arrived with the message must not pass
  // for ours: it could name another message's original.
  const bool rename_quarantine_field_ = !run_.settings.quarantine_dir.empty();
  // The header read strictly.
  StrictHeader strict_;
  // The shape of the piece, when the strict reading found one.
  const LineShape* line_shape_ = nullptr;

  bool header_open_ = true;      // the piece belongs to a header read strictly (the message header first)
  bool header_pending_ = false;  // ... which begins with it
  bool header_message_ = true;   // ... and is a message header
  bool header_in_body_ = false;  // ... read inside a body: it ends at the first line of text
  bool hook_unsettled_ = false;  // ... opened at a Content- line that is no field line
  bool hook_first_ = false;      // ... which is the piece
  bool hook_colon_ = false;      // ... and which, or a continuation line of it, holds a colon
  HeaderLead header_lead_ = HeaderLead::none;
  bool body_follows_ = false;       // the last piece was the blank line that ended a part header
  long long header_start_ = 0;      // spool offset of its first line
  long long field_start_ = 0;       // spool offset of the field being read
  long long header_ended_at_ = -1;  // where the last header read ended
  HeaderEnd header_end_kind_ = HeaderEnd::blank;
  bool unsure_ = false;                // it is written anew as a whole
  long long unsure_from_ = LLONG_MAX;  // the range of the last header written anew: its blocks are not judged
  long long unsure_to_ = LLONG_MAX;
  bool unsure_encoded_ = false;  // one of its blocks makes the part an encoded message part
  bool header_named_ = false;    // one of its blocks has a name
  Text512 unsure_name_;          // the first name read in it, for the event line
  PartHeader unsure_header_;
  long long drop_from_ = -1;  // the range of fields that go, not yet noted
  long long drop_to_ = -1;
  long long subject_at_ = -1;  // where the last Subject line of the message header begins
  int subject_lines_ = 0;
  struct LooseBegin {
    bool pending = false;  // the last line was one
    long long at = 0;
    long long length = 0;
    Text512 whole;       // the name as a decoder without a mode reads it
    Text512 after_mode;  // ... and after a mode of letters
  } loose_begin_;
};

}  // namespace

PassResult filter_pass(RunState& run, int spool_fd, ReadTee* input_copy) {
  FilterPass pass(run, spool_fd, input_copy);
  return pass.run();
}

}  // namespace qm
