// The filter pass reads the message in pieces of at most 999 bytes (the
// pieces of a 1000-byte line buffer) and runs each through five steps in
// order: the message header duties, uuencode begin lines, part header
// blocks, content inspection, and the body state that decides whether the
// piece is written to the spool. Pieces are copied whole, NUL bytes
// included; where a piece is read for its meaning it ends at its first NUL
// (part header lines excepted: there a NUL ends a value only). A lone CR
// ends a piece as readers take it for a line end.
#include "filter/filter_pass.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filter/body_deletion.h"
#include "filter/content_scan.h"
#include "filter/header_rewrite.h"
#include "filter/loose_begin.h"
#include "filter/part_guard.h"
#include "filter/pass_state.h"
#include "mime/header_parser.h"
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
  kMayEndPart = 4,   // a blank or boundary line, for the encoded-part guard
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

// The C library's white space, as a scan pattern skips it.
bool is_scan_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A uuencode begin line: "begin" in any letter case, white space, an optionally signed
// decimal number, optional white space, then the name: up to 511 bytes that
// are neither CR nor LF. Returns false when the line does not scan.
bool scan_begin_line(std::string_view line, std::string_view& name) {
  if (line.size() < 6 || !starts_with_nocase(line, "begin") || (line[5] != ' ' && line[5] != '\t')) return false;
  std::size_t i = 5, n = line.size();
  while (i < n && is_scan_space(line[i])) ++i;
  if (i < n && (line[i] == '+' || line[i] == '-')) ++i;
  std::size_t digits = i;
  while (i < n && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == digits) return false;
  while (i < n && is_scan_space(line[i])) ++i;
  std::size_t start = i;
  while (i < n && i - start < Text512::kCapacity && line[i] != '\r' && line[i] != '\n') ++i;
  if (i == start) return false;
  name = line.substr(start, i - start);
  return true;
}

// Writes one name parameter: the encoded name, or the generic name when the
// name cannot be encoded. The generic name is cut so the parameter fits the
// 512-byte parameter buffer.
bool write_name_param(Writer& spool, const NameParam& slot, std::string_view param, const Settings& s,
                      Text512& buffer) {
  if (encode_name_param(slot, param, buffer) != 0) {
    buffer.assign(param);
    buffer.append("=\"");
    buffer.append(s.generic_name.view().substr(0, Text512::kCapacity - param.size() - 3));
    buffer.append("\"");
  }
  return spool.write(buffer.view()) && spool.write('\n');
}

// Writes the block in its fixed form over the old one, from block_start.
bool rewrite_block(Writer& spool, const PartHeader& h, const Settings& s, Text512& buffer) {
  const NameParam* slot = h.current_slot();
  if (!slot) return false;  // match_attachment always chooses a slot
  if (!h.content_type.empty()) {
    if (!(spool.write("Content-Type: ") && spool.write(h.content_type.view()) && spool.write(";\n") &&
          write_name_param(spool, *slot, "\tname", s, buffer)))
      return false;
  }
  if (!(spool.write("Content-Disposition: attachment;\n") && write_name_param(spool, *slot, "\tfilename", s, buffer)))
    return false;
  if (!h.transfer_encoding.empty() &&
      !(spool.write("Content-Transfer-Encoding: ") && spool.write(h.transfer_encoding.view()) && spool.write('\n')))
    return false;
  if (s.pass_contentid == YesNo::yes && !h.content_id.empty() &&
      !(spool.write("Content-ID: ") && spool.write(h.content_id.view()) && spool.write('\n')))
    return false;
  return true;
}

class FilterPass {
 public:
  FilterPass(RunState& run, int spool_fd, ReadTee* input_copy) : run_(run), spool_(spool_fd), input_copy_(input_copy) {
    run_.message_id.clear();
    inspection_reset(state_);
  }

  int run() {
    LineReader input(run_.input_fd);
    input.split_at_lone_cr();
    input.tee_to(input_copy_);
    input.on_refill([](void* self) { static_cast<FilterPass*>(self)->release_run(); }, this);
    std::string_view piece, text;
    LineReader::Status status;
    while ((status = input.next(piece, text)) == LineReader::Status::piece) {
      if (!filter_line(piece, text)) return 0;
      if (run_.killed) return 1;
    }
    // A read error is not the end of the message: delivering what was read
    // would lose the rest of it.
    if (status == LineReader::Status::error) return 0;
    if (header_open_ && !header_pending_) {
      // A header the input ends in is read by readers all the same.
      strict_.finish();
      header_open_ = false;
      if (!end_part_header({})) return 0;
      if (run_.killed) return 1;
    }
    return release_run() && spool_.flush() ? 1 : 0;
  }

 private:
  // Returns false when the spool cannot be written or positioned.
  // `text` is the piece up to its first NUL byte.
  bool filter_line(std::string_view piece, std::string_view text) {
    // A piece that follows one without a line end is the tail of a long line.
    const bool tail = line_cut_;
    line_cut_ = (byte_class(piece.back()) & kLineEnd) == 0;
    if (tail && dropping_line_) {
      // The later pieces of a dropped header line go with it.
      dropping_line_ = line_cut_;
      return true;
    }
    dropping_line_ = false;
    state_.line_start = !tail;
    const unsigned char first = byte_class(piece[0]);
    if (loose_begin_.pending && !tail) {
      loose_begin_.pending = false;
      if (is_uu_data_line(text) && !take_loose_begin()) return false;
    }
    const bool first_body_line = body_follows_;
    body_follows_ = false;
    if (!header_open_ && !tail &&
        (((first & kMayBeHeader) != 0 && starts_with_nocase(piece, "Content-")) ||
         (first_body_line && names_content_field(piece)))) {
      // A line in a body that begins like a part header: readers that look
      // for such lines anywhere take it for one, so it is read as one.
      header_open_ = header_pending_ = true;
      header_message_ = false;
    }
    const bool header_ends = header_open_ && read_header_piece(piece, tail);

    bool block_line;
    if (quiet_ && (first & (kMayBeBegin | kMayEndPart)) == 0) {
      // Steps 1 and 2 have nothing to do with this line, and unless it
      // begins a block, neither have the others.
      state_.content_line = ContentLine::other;
      block_line = (first & kMayBeHeader) != 0 && parse_header_line(piece, 0, state_.part_header, state_.content_line);
      if (!block_line) {
        if (search_zip_) {
          // The search may delete the body from here on, or kill the message.
          search_zip_line(run_, text, state_);
          if (run_.killed) return true;
          if (state_.body_state != BodyState::copy) {
            quiet_ = false;
            return keep(piece, text, LineRole::body);
          }
        }
        quiet_ = !line_cut_;
        return copy_piece(piece);
      }
      quiet_ = false;
    } else {
      quiet_ = false;  // until this line is through

      // Step 1: the message header (the tail of a long line is neither a
      // blank line nor a header line of its own).
      if (state_.in_message_header && !tail) {
        if (is_blank_line(piece)) {
          state_.in_message_header = false;
        } else {
          if (starts_with_nocase(text, "Message-ID:")) run_.message_id.assign(text);
          if (run_.options.loop && starts_with_nocase(text, "Delivered-To:")) {
            run_.settings.current_action = FilterAction::skip;
            record_event(run_, kForgedDeliveredTo);
            dropping_line_ = line_cut_;
            return true;
          }
        }
      }

      // Inside a body being deleted, begin lines and header blocks are part
      // of what is dropped: they are neither judged nor written.
      const bool deleting = state_.body_state == BodyState::deleting_mime || state_.body_state == BodyState::deleting_uu;

      // Step 2: uuencode begin lines, in any phase.
      std::string_view begin_name;
      // (A piece that begins with 'b' or 'B' has them in its text too.)
      if (!deleting && (first & kMayBeBegin) != 0 && scan_begin_line(text, begin_name))
        return filter_begin_line(piece, begin_name);
      if (!deleting && (first & kMayBeBegin) != 0 && !line_cut_ && !note_loose_begin(text)) return false;

      // Step 3: part header blocks. The tail of a long block line belongs to
      // the block; the tail of any other line starts none.
      // The parser also tells the body tracker what a whole line it looked at
      // is; a line it turns away by its first byte is no Content- header.
      state_.content_line = deleting || tail ? ContentLine::unknown : ContentLine::other;
      block_line = !deleting && (tail ? state_.in_block && parse_header_tail(piece, state_.part_header)
                                      : (first & kMayBeHeader) != 0 &&
                                            parse_header_line(piece, state_.in_block ? 1 : 0, state_.part_header,
                                                              state_.content_line));
    }
    if (block_line) {
      if (!state_.in_block) {
        state_.in_block = true;
        if (!release_run()) return false;
        state_.block_start = spool_.tell();
        if (state_.block_start < 0) return false;
      }
    } else if (state_.in_block) {
      if (!end_block()) return false;
      if (run_.killed) return true;  // the message is absorbed: nothing more is judged or logged
    }
    if (header_ends) {
      if (!end_part_header(piece)) return false;
      if (run_.killed) return true;
    }
    if (!tail && (first & kMayEndPart) != 0) encoded_check_.note_line(piece, text);

    // Step 4: content inspection, which also tells what the piece is.
    const LineRole role = inspect_line(run_, piece, text, state_);
    if (run_.killed) return true;
    if (role == LineRole::delimiter || (role == LineRole::header_end && !state_.bounds.in_body())) {
      // A part header follows, or the header of a carried message.
      header_open_ = header_pending_ = true;
      header_message_ = role != LineRole::delimiter;
    }

    // Step 5: the body state decides whether the piece is written.
    const Keep kept = keep_piece(state_, piece, text, role);
    quiet_ = !line_cut_ && !state_.in_message_header && state_.body_state == BodyState::copy && !state_.in_block &&
             state_.bounds.in_body() && state_.exe_check_lines == 0 && !state_.inspection.probe.active() &&
             !header_open_;
    return write_kept(piece, kept);
  }

  // Step 5 alone.
  bool keep(std::string_view piece, std::string_view text, LineRole role) {
    return write_kept(piece, keep_piece(state_, piece, text, role));
  }

  bool write_kept(std::string_view piece, Keep kept) {
    switch (kept) {
      case Keep::drop:
        return true;
      case Keep::write_after_blank:
        if (!release_run() || !spool_.write(state_.held_blank.view())) return false;
        break;
      case Keep::write:
        break;
    }
    return copy_piece(piece);
  }

  // Pieces copied unchanged are collected while they lie one after the
  // other in the input buffer and go to the spool together: an ordinary
  // body line then costs no copy of its own.
  bool copy_piece(std::string_view piece) {
    if (run_end_ == piece.data()) {
      run_end_ += piece.size();
      return true;
    }
    if (!release_run()) return false;
    run_begin_ = piece.data();
    run_end_ = piece.data() + piece.size();
    return true;
  }

  // Writes the collected run; needed before anything else is written or the
  // spool position is taken, and before the input buffer is refilled.
  bool release_run() {
    if (run_begin_ == run_end_) return spool_.ok();
    bool ok = spool_.write(std::string_view(run_begin_, static_cast<std::size_t>(run_end_ - run_begin_)));
    run_begin_ = run_end_ = nullptr;
    return ok;
  }

  bool filter_begin_line(std::string_view piece, std::string_view name) {
    if (!release_run()) return false;
    PartHeader& h = state_.uu_header;
    h.filename.value.assign(name);
    inspect_begin_line(run_, piece, state_);
    return finish_begin_line(match_attachment(run_, h) != 0);
  }

  // The begin line in uu_header, matched or not, goes out with mode 600.
  bool finish_begin_line(bool matched) {
    PartHeader& h = state_.uu_header;
    if (matched) {
      if (run_.killed) return true;
      if (run_.settings.current_action == FilterAction::delete_) {
        start_uu_deletion(state_, false);
        state_.exe_check_lines = 0;
        state_.inspection.probe.stop();
      }
      record_event(run_, h.current_slot()->old_value.view());
    }
    const NameParam* slot = h.current_slot();
    std::string_view written = slot ? slot->value.view() : std::string_view{};
    // A name that matched only as a reader cuts it goes out under the generic name.
    if (written.empty() && slot && !slot->old_value.empty()) written = run_.settings.generic_name.view();
    bool ok = spool_.write("begin 600 ") && spool_.write(written) && spool_.write('\n');
    h.clear();
    return ok;
  }

  // A begin line without a mode number: judged once the next line shows
  // uuencoded data, as a uudecoder decodes it then. Until then it is copied.
  bool note_loose_begin(std::string_view text) {
    std::string_view whole, after_mode;
    if (!scan_loose_begin(text, whole, after_mode)) return true;
    if (!release_run()) return false;
    loose_begin_.at = spool_.tell();
    loose_begin_.whole.assign(whole);
    loose_begin_.after_mode.assign(after_mode);
    loose_begin_.pending = loose_begin_.at >= 0;
    return true;
  }

  // The loose begin line is written anew, as a begin line is: with mode 600
  // and the name renamed when either reading of it matches.
  bool take_loose_begin() {
    if (!release_run() || !spool_.rewrite_from(loose_begin_.at)) return false;
    PartHeader& h = state_.uu_header;
    bool matched = false;
    for (const Text512* name : {&loose_begin_.whole, &loose_begin_.after_mode}) {
      if (name->empty()) continue;
      h.clear();
      h.filename.value = *name;
      if ((matched = match_attachment(run_, h) != 0)) break;
    }
    if (!matched) {
      h.clear();
      h.filename.value = loose_begin_.whole;
      match_attachment(run_, h);  // trims the name and chooses the slot
    }
    return finish_begin_line(matched);
  }

  // The line just read ended a part header block.
  bool end_block() {
    PartHeader& h = state_.part_header;
    state_.in_block = false;
    if (h.has_name && (header_open_ || header_ending_)) header_named_ = true;
    if (h.has_name && (header_open_ || header_ending_) && !strict_.clean() && strict_.names_something()) {
      // The part header cannot be read for sure: it is judged as a whole
      // once it ends.
      unsure_encoded_ = encoded_check_.note_block(h) || unsure_encoded_;
      if (unsure_name_.empty()) unsure_name_.assign(h.name.value.empty() ? h.filename.value.view() : h.name.value.view());
      h.clear();
      judge_unsure();
      return true;
    }
    const bool encoded_part = guard_block(h);
    bool ok = true;
    if (h.has_name) {
      const bool matched = match_attachment(run_, h);
      if (run_.killed) return true;
      if (matched || encoded_part) {
        if (encoded_part) run_.settings.current_action = FilterAction::delete_;
        if (run_.settings.current_action == FilterAction::delete_) start_header_deletion(state_);
        const NameParam* slot = h.current_slot();
        record_event(run_, matched ? slot->old_value.view() : slot->value.view());
      }
      ok = release_run() && spool_.rewrite_from(state_.block_start) && rewrite_block(spool_, h, run_.settings, param_buffer_);
      // A part header that runs into a delimiter gets the blank line that
      // ends it, so no reader takes what follows for more of it.
      if (ok && header_ending_ && header_delimited_) ok = spool_.write('\n');
    }
    h.clear();
    return ok;
  }

  // A block whose name could not be read for sure gets the generic name; an
  // encoded message part gets it with the extension eml when it has no name
  // of its own. Returns whether it is such a part (its body is deleted).
  bool guard_block(PartHeader& h) {
    const bool encoded_part = encoded_check_.note_block(h);
    if (h.name_unsure) {
      use_generic_name(h, run_.settings.generic_name.view(), {});
    } else if (encoded_part && !h.has_name) {
      use_generic_name(h, run_.settings.generic_name.view(), "eml");
    }
    return encoded_part;
  }

  // The strict reading of the part header the piece belongs to. Returns
  // whether the piece ends it (a blank line or a delimiter line; it is no
  // line of the header).
  bool read_header_piece(std::string_view piece, bool tail) {
    if (header_pending_) {
      header_pending_ = false;
      if (state_.body_state == BodyState::deleting_mime || state_.body_state == BodyState::deleting_uu) {
        // A header inside a body being deleted goes with it.
        header_open_ = false;
        return false;
      }
      const long long at = spool_.tell();
      header_start_ = at < 0 ? -1 : at + (run_end_ - run_begin_);
      strict_.reset(header_message_);
      unsure_name_.clear();
      unsure_encoded_ = false;
      unsure_judged_ = false;
      header_named_ = false;
      header_lead_ = header_message_ ? HeaderLead::none : HeaderLead::first_line;
    }
    if (tail) {
      strict_.take(piece, false);
      return false;
    }
    const bool delimiter =
        piece[0] == '-' && state_.bounds.stack().match(piece, state_.bounds.stack().depth()).index >= 0;
    if (!delimiter && header_lead_ != HeaderLead::none) {
      // A part header that is empty, followed by lines shaped like header
      // lines: readers that skip the blank lines read those as its header.
      const bool blank = is_blank_line(piece);
      if (blank || header_lead_ == HeaderLead::blanks) {
        if (blank) {
          header_lead_ = HeaderLead::blanks;
          strict_.take(piece, true);
          return false;
        }
        if (!looks_like_header_line(piece)) {
          header_open_ = false;  // the header was empty: this is its body
          header_lead_ = HeaderLead::none;
          return false;
        }
      }
      header_lead_ = HeaderLead::none;
    }
    if (delimiter || is_blank_line(piece)) {
      strict_.finish();
      header_open_ = false;
      header_ending_ = true;
      body_follows_ = !delimiter;
      header_delimited_ = delimiter;
      return true;
    }
    strict_.take(piece, true);
    return false;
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

  // A line that begins with a blank, or with printable bytes up to a colon.
  static bool looks_like_header_line(std::string_view piece) {
    if (piece[0] == ' ' || piece[0] == '\t') return true;
    for (char c : piece) {
      if (c == ':') return true;
      if (c < 0x21 || c > 0x7E) return false;
    }
    return false;
  }

  // The part header has ended with `ending` (empty at the end of the input).
  // One that is not clean and names something is taken for an attachment
  // whose name cannot be read: it matches under the generic name and is
  // written anew in a form every reader reads alike.
  bool end_part_header(std::string_view ending) {
    header_ending_ = false;
    if (header_start_ < 0) return true;
    if (!strict_.clean() && strict_.names_something()) return rewrite_unsure(ending);
    if (!header_named_ && !strict_.container_type() && !strict_.location_name().empty())
      return judge_location(ending);
    return true;
  }

  // A part without a name of its own is saved by one reader under the last
  // path segment of its Content-Location: that is judged as its name, and
  // on a match the part header is written anew with it renamed.
  bool judge_location(std::string_view ending) {
    PartHeader& h = unsure_header_;
    h.clear();
    h.filename.value.assign(strict_.location_name());
    if (!match_attachment(run_, h) || run_.killed) return true;
    if (run_.settings.current_action == FilterAction::delete_) start_header_deletion(state_);
    record_event(run_, h.current_slot()->old_value.view());
    h.transfer_encoding.assign(strict_.transfer_encoding());
    return release_run() && keep_sound_fields(spool_, header_start_, header_message_) &&
           rewrite_block(spool_, h, run_.settings, param_buffer_) &&
           (ending.empty() || is_blank_line(ending) || spool_.write('\n'));
  }

  // The part header is known not to be clean and to name something (both
  // hold for good once they hold): it matches under the generic name, with
  // its event and deletion, once.
  void judge_unsure() {
    if (unsure_judged_) return;
    unsure_judged_ = true;
    Text512 why;
    why.assign("unsure \"");
    why.append(unsure_name_.empty() ? strict_.refused() : unsure_name_.view());
    why.append("\"");
    if (unsure_encoded_) run_.settings.current_action = FilterAction::delete_;
    if (run_.settings.current_action == FilterAction::kill) {
      kill_message(run_, why.view());
      return;
    }
    PartHeader& h = unsure_header_;
    h.clear();
    use_generic_name(h, run_.settings.generic_name.view(), {});
    h.current = NameSlot::name;
    rename_attachment(run_, h);
    if (run_.settings.current_action == FilterAction::delete_) start_header_deletion(state_);
    record_event(run_, why.view());
  }

  bool rewrite_unsure(std::string_view ending) {
    judge_unsure();
    if (run_.killed) return true;
    PartHeader& h = unsure_header_;
    h.transfer_encoding.assign(strict_.transfer_encoding());
    // A header that runs into a delimiter gets the blank line that ends it.
    return release_run() && keep_sound_fields(spool_, header_start_, header_message_) &&
           rewrite_block(spool_, h, run_.settings, param_buffer_) &&
           (ending.empty() || is_blank_line(ending) || spool_.write('\n'));
  }


  RunState& run_;
  Writer spool_;
  ReadTee* input_copy_;
  FilterPassState state_;
  Text512 param_buffer_;  // one encoded name parameter at a time
  const char* run_begin_ = nullptr;  // pieces waiting to be written, contiguous in the input buffer
  const char* run_end_ = nullptr;
  bool line_cut_ = false;  // the last piece had no line end
  bool dropping_line_ = false;  // the last piece was dropped, and the rest of its line goes too
  // The next piece, when its first byte can begin nothing the steps look for, is a
  // body line that only the part header step and the ZIP search may take: it
  // begins a line outside the message header, part header blocks and the
  // headers the body bounds follow, and nothing is being deleted or checked.
  // False is always safe: the piece then goes through every step.
  bool quiet_ = false;
  const bool search_zip_ = run_.settings.search_zip == YesNo::yes;
  EncodedPartCheck encoded_check_;
  StrictHeader strict_;
  bool header_open_ = true;     // the piece belongs to a part header (the message header first)
  bool header_pending_ = true;  // ... which begins with it
  bool header_ending_ = false;  // the piece ends the part header
  bool header_delimited_ = false;  // ... and is a delimiter line
  bool body_follows_ = false;   // the last piece was the blank line that ended a part header
  bool header_message_ = true;  // the part header is a message header
  // Where a part header stands that may begin with blank lines.
  enum class HeaderLead : std::uint8_t {
    none,        // it has begun (or is a message header)
    first_line,  // nothing of it read yet
    blanks,      // only blank lines read: what follows decides
  };
  HeaderLead header_lead_ = HeaderLead::none;
  long long header_start_ = 0;  // spool offset of its first line; -1 when not known
  Text512 unsure_name_;         // the first name read in it, for the event line
  bool header_named_ = false;   // one of its blocks has a name
  bool unsure_encoded_ = false; // one of its blocks makes the part an encoded message part
  bool unsure_judged_ = false;  // it has been judged under the generic name
  PartHeader unsure_header_;
  struct LooseBegin {
    bool pending = false;  // the last line was one, written from `at`
    long long at = 0;
    Text512 whole;         // the name as a decoder without a mode reads it
    Text512 after_mode;    // ... and after a mode of letters
  } loose_begin_;
};

}  // namespace

int filter_pass(RunState& run, int spool_fd, ReadTee* input_copy) {
  FilterPass pass(run, spool_fd, input_copy);
  return pass.run();
}

}  // namespace qm
