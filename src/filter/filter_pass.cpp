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
#include "filter/filter_pass.h"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "filter/body_deletion.h"
#include "filter/content_scan.h"
#include "filter/part_guard.h"
#include "filter/pass_state.h"
#include "mime/header_parser.h"
#include "mime/mime_structure.h"
#include "mime/param_encoder.h"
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
};
constexpr std::array<unsigned char, 256> kFirstByte = [] {
  std::array<unsigned char, 256> t{};
  t['b'] = t['B'] = kMayBeBegin;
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
  return t;
}();

// Appends one name parameter: the encoded name, or the generic name when the
// name cannot be encoded. The generic name is cut so the parameter fits the
// 512-byte parameter buffer.
void append_name_param(std::string& out, const NameParam& slot, std::string_view param, const Settings& s,
                       Text512& buffer) {
  if (encode_name_param(slot, param, buffer) != 0) {
    buffer.assign(param);
    buffer.append("=\"");
    buffer.append(s.generic_name.view().substr(0, Text512::kCapacity - param.size() - 3));
    buffer.append("\"");
  }
  out.append(buffer.view());
  out.push_back('\n');
}

// The block in its fixed form, which takes the place of the block as read.
void rewritten_block(std::string& out, const PartHeader& h, const Settings& s, Text512& buffer) {
  out.clear();
  const NameParam* slot = h.current_slot();
  if (!slot) return;  // a rewritten block always has a chosen slot
  if (!h.content_type.empty()) {
    out.append("Content-Type: ").append(h.content_type.view()).append(";\n");
    append_name_param(out, *slot, "\tname", s, buffer);
  }
  out.append("Content-Disposition: attachment;\n");
  append_name_param(out, *slot, "\tfilename", s, buffer);
  if (!h.transfer_encoding.empty())
    out.append("Content-Transfer-Encoding: ").append(h.transfer_encoding.view()).append("\n");
  if (s.pass_contentid == YesNo::yes && !h.content_id.empty())
    out.append("Content-ID: ").append(h.content_id.view()).append("\n");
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
};

class FilterPass final : public BodyFindingSink {
 public:
  FilterPass(RunState& run, int spool_fd, ReadTee* input_copy) : run_(run), spool_(spool_fd), tee_(spool_, input_copy) {
    run_.message_id.clear();
    run_.plan.reset(spool_fd);
    inspection_reset(state_);
    state_.findings = this;
    state_.inspection.spool = &spool_reader_;
    block_text_.reserve(4096);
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
      if (!filter_line(piece, text)) return PassResult::spool_failed;
      if (run_.killed) return PassResult::done;
      // The body lines that follow a quiet one and would be passed on as
      // they are go by unread (they are in the spool already).
      if (quiet_ && !body_lines_wanted(state_)) pos_ += static_cast<long long>(input.skip_lines(kQuietLines).size());
    }
    // A read error is not the end of the message: delivering what was read
    // would lose the rest of it.
    if (status == LineReader::Status::error) return PassResult::input_unreadable;
    at_ = pos_;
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
    PartHeader& h = headers_[part_.header];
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

  // Returns false when the plan cannot be noted.
  // `text` is the piece up to its first NUL byte.
  bool filter_line(std::string_view piece, std::string_view text) {
    // A piece that follows one without a line end is the tail of a long line.
    const bool tail = line_cut_;
    line_cut_ = (byte_class(piece.back()) & kLineEnd) == 0;
    if (tail && dropping_line_) {
      // The later pieces of a dropped header line go with it.
      dropping_line_ = line_cut_;
      return note({at_, static_cast<long long>(piece.size()), EditKind::replace, false, {}});
    }
    dropping_line_ = false;
    state_.line_start = !tail;
    const unsigned char first = byte_class(piece[0]);

    bool block_line;
    if (quiet_ && (first & (kMayBeBegin | kMayEndPart)) == 0) {
      // Steps 1 and 2 have nothing to do with this line, and unless it
      // begins a block, neither have the others.
      state_.content_line = ContentLine::other;
      block_line = (first & kMayBeHeader) != 0 && parse_header_line(piece, 0, block(), state_.content_line);
      if (!block_line) {
        if (search_zip_ || state_.inspection.watch.active()) {
          // The inspection may drop the body, or kill the message.
          inspect_body_piece(run_, piece, state_);
          if (run_.killed) return true;
          if (!apply_inspection()) return false;
          if (state_.body_state != BodyState::copy) {
            quiet_ = false;
            return keep(piece, text, LineRole::body);
          }
        }
        quiet_ = !line_cut_;
        return true;
      }
      quiet_ = false;
    } else {
      quiet_ = false;  // until this line is through

      // Step 1: the message header (the tail of a long line is neither a
      // blank line nor a header line of its own).
      if (state_.in_message_header && !tail) {
        if (!message_header_line(piece, text)) return false;
        if (dropped_line_) {
          dropped_line_ = false;
          return true;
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
        return filter_begin_line(piece, begin_name);

      // Step 3: part header blocks. The tail of a long block line belongs to
      // the block; the tail of any other line starts none.
      // The parser also tells the body tracker what a whole line it looked at
      // is; a line it turns away by its first byte is no Content- header.
      state_.content_line = deleting || tail ? ContentLine::unknown : ContentLine::other;
      block_line = !deleting && (tail ? state_.in_block && parse_header_tail(piece, block())
                                      : (first & kMayBeHeader) != 0 && parse_header_line(piece, state_.in_block ? 1 : 0,
                                                                                         block(), state_.content_line));
    }
    if (block_line) {
      if (!state_.in_block) {
        // A new block settles the part before it; what is noted from here
        // on waits for the new part's verdict.
        if (!settle_part()) return false;
        state_.in_block = true;
        state_.block_start = at_;
        run_.plan.hold();
      }
    } else if (state_.in_block) {
      if (!end_block()) return false;
      if (run_.killed) return true;  // the message is absorbed: nothing more is judged or logged
    }

    // Step 4: content inspection, which also tells what the piece is.
    const LineRole role = state_.structure.observe(piece, state_.line_start, state_.in_block, state_.content_line);
    if (part_.active) {
      if (is_boundary_role(role)) {
        // The body ends here: it is judged before its part is settled.
        if (search_zip_) {
          inspection_body_end(run_, state_);
          if (run_.killed) return true;
          if (!apply_inspection()) return false;
        }
        if (!settle_part()) return false;
      } else if (part_.body_start < 0) {
        if (role == LineRole::header_end) part_.body_start = pos_;
        if (role == LineRole::body_start) part_.body_start = at_;
      }
    }
    inspect_observed(run_, piece, text, state_, role);
    if (run_.killed) return true;
    if (search_zip_) {
      if (!apply_inspection()) return false;
      mark_body_start();
    }

    // Step 5: the body state decides whether the piece is written.
    const Keep kept = keep_piece(state_, piece, role);
    quiet_ = !line_cut_ && !state_.in_message_header && !out_in_header_ && state_.body_state == BodyState::copy &&
             !state_.in_block && state_.structure.in_body() && state_.exe_check_lines == 0 &&
             !state_.inspection.probe.active();
    return note_kept(kept, piece, text, tail);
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
      return from >= end || run_.plan.add_released({from, end - from, EditKind::replace, false, {}});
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
    if (run_.plan.held_full(edit.text.size()) && !settle_part()) return false;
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
      case Keep::write:
        break;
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
    if (run_.plan.held_full(0) && !settle_part()) return false;
    return run_.plan.add(edit);
  }

  // The open part's verdict is final: its block's edit and the edits held
  // behind it go into the plan (those inside a rewritten block give way to it).
  bool settle_part() {
    if (!part_.active) return !run_.plan.holding() || state_.in_block || run_.plan.release(nullptr);
    part_.active = false;
    if (!part_.rewritten) return run_.plan.release(nullptr);
    rewritten_block(block_text_, headers_[part_.header], run_.settings, param_buffer_);
    const Edit edit{part_.block_start, part_.block_end - part_.block_start, EditKind::replace, false, block_text_};
    return run_.plan.release(&edit);
  }

  bool filter_begin_line(std::string_view piece, std::string_view name) {
    PartHeader& h = state_.uu_header;
    h.filename.value.assign(name);
    inspect_begin_line(run_, piece, name, state_);
    if (search_zip_) mark_body_start();
    if (const Verdict verdict = match_attachment(run_, h); verdict.matched) {
      if (run_.killed) return true;
      if (verdict.action == FilterAction::delete_) {
        start_uu_deletion(state_, false);
        state_.exe_check_lines = 0;
        state_.inspection.probe.stop();
      }
      record_event(run_, verdict.action, h.current_slot()->old_value.view());
    }
    const NameParam* slot = h.current_slot();
    begin_text_.assign("begin 600 ");
    begin_text_.append(slot ? slot->value.view() : std::string_view{});
    begin_text_.append("\n");
    h.clear();
    return note({at_, static_cast<long long>(piece.size()), EditKind::replace, false, begin_text_.view()});
  }

  // The line just read ended a part header block: the block opens a part.
  bool end_block() {
    PartHeader& h = block();
    state_.in_block = false;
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
    part_ = OpenPart{true, current_header_, state_.block_start, at_, -1, h.has_name != 0, matched || encoded_part, -1};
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
  std::string block_text_;  // one rewritten block at a time
  FixedText<600> begin_text_;
  long long at_ = 0;       // spool offset of the piece being read
  long long pos_ = 0;      // spool offset of the next piece
  bool dropping_ = false;  // the pieces since drop_start_ are left out
  long long drop_start_ = 0;
  bool dropped_line_ = false;  // step 1 dropped the line
  bool out_in_header_ = true;  // the header of the message that goes out is not through
  bool subject_seen_ = false;  // ... and it has a Subject line
  bool line_cut_ = false;  // the last piece had no line end
  bool dropping_line_ = false;  // the last piece was dropped, and the rest of its line goes too
  // The next piece, when its first byte can begin nothing the steps look for, is a
  // body line that only the part header step and the ZIP search may take: it
  // begins a line outside the message header, part header blocks and the
  // headers the structure reader follows, and nothing is being deleted or checked.
  // False is always safe: the piece then goes through every step.
  bool quiet_ = false;
  const bool search_zip_ = run_.settings.search_zip == YesNo::yes;
  // With a quarantine, a field that arrived with the message must not pass
  // for ours: it could name another message's original.
  const bool rename_quarantine_field_ = !run_.settings.quarantine_dir.empty();
};

}  // namespace

PassResult filter_pass(RunState& run, int spool_fd, ReadTee* input_copy) {
  FilterPass pass(run, spool_fd, input_copy);
  return pass.run();
}

}  // namespace qm
