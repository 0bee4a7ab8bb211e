// The delivery pass writes the filtered message from the spool (the message
// as it arrived) and the plan the filter pass made: the ranges between the
// plan's edits are copied unread, in large blocks or by the kernel; the
// edits write what changes there. The message's own header is stamped at
// its first blank line and old stamp lines in it (and, with a quarantine,
// old quarantine fields) are renamed "Old-..." for every message; the
// Subject prefix, the added header and the warnings only appear when
// something was filtered.
//
// The warnings go behind the Content-Type lines of the bodies of the
// message as the filter left it, so a filtered message that gets them is
// read by lines as that message (the spool with the plan's replacements in
// place, made up on the way): its header, the Content-Type lines the
// warnings look for and what follows each up to its blank line, and the
// lines around each replacement, where the lines of the message that goes
// out are not those of the spool. Everything else — the stretches where no
// warning is due and the next line they could go by lies further on — is
// copied unread: the filter pass noted where the spool has such
// Content-Type lines, and each stretch ends at the next of them or at the
// last line start before the next replacement.
//
// Every write is checked and the output is flushed at the end: a message
// is delivered only when all of it went out.
#include "delivery/delivery_pass.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/warning_lines.h"
#include "delivery/filtered_spool.h"
#include "delivery/html_prefix.h"
#include "util/line_reader.h"
#include "util/range_copy.h"
#include "util/strings.h"

namespace qm {

namespace {

constexpr std::string_view kSubjectName = "Subject:";
constexpr std::string_view kStampName = "X-Filtered-With:";
constexpr std::string_view kInfoName = "X-QuillMoth-Info:";
constexpr std::string_view kQuarantineName = "X-QuillMoth-Quarantine:";

// A heap text setting as written: up to its first NUL; empty means unset.
std::string_view text_setting(const HeapText& text) { return text ? up_to_nul(*text) : std::string_view(); }

// Cuts the spool to the message the filter pass wrote (its descriptor's
// offset) and rewinds it; returns the message's length, or -1.
long long prepare_spool(int spool_fd) {
  off_t length = ::lseek(spool_fd, 0, SEEK_CUR);
  if (length < 0 || ::lseek(spool_fd, 0, SEEK_SET) != 0 || ::ftruncate(spool_fd, length) != 0) return -1;
  return static_cast<long long>(length);
}

// "X-QuillMoth-Info: mode=M action=A count=N", then " (filtered)" when N is
// not 0, and the line end.
void append_info_line(std::string& out, const RunState& run) {
  const std::int32_t count = run.counters.filtered_count;
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, count);
  (void)ec;  // an int32 always fits
  out += "X-QuillMoth-Info: mode=";
  out += filter_mode_name(run.settings.filter_mode);
  out += " action=";
  out += filter_action_name(run.settings.filter_action);
  out += " count=";
  out.append(digits, static_cast<std::size_t>(end - digits));
  out += count != 0 ? " (filtered)\n" : "\n";
}

// The lines that end the message header: the two stamps, the name of the
// stored original when there is one, and, for a filtered message, a Subject
// when it had none and the configured header.
void append_stamp_block(std::string& out, const RunState& run, bool subject_seen) {
  out += kStampName;
  out += ' ';
  out += kVersionText;
  out += '\n';
  append_info_line(out, run);
  if (!run.quarantine_name.empty()) {
    out += kQuarantineName;
    out += ' ';
    out += run.quarantine_name.view();
    out += '\n';
  }
  if (run.counters.filtered_count != 0) {
    if (!subject_seen) {
      if (const auto prefix = subject_prefix(run)) {
        out += "Subject: ";
        out += *prefix;
        out += '\n';
      }
    }
    std::string_view add_header = text_setting(run.settings.add_header);
    if (!add_header.empty()) {
      out += add_header;
      out += '\n';
    }
  }
}

bool write_stamp_block(Writer& out, const RunState& run, bool subject_seen) {
  std::string block;
  append_stamp_block(block, run, subject_seen);
  return out.write(block);
}

// The body lines that the warnings need not see: all but blank lines and
// those that may begin "Content-Type:".
constexpr LineReader::LineFilter kWarningLines = [] {
  LineReader::LineFilter t{};
  t['\r'] = t['\n'] = LineReader::kSeeLine;
  t['C'] = t['c'] = 'o';
  return t;
}();

// Copies the rest of the spool unchanged.
bool copy_rest(LineReader& in, Writer& out) {
  std::string_view block;
  LineReader::Status st;
  while ((st = in.next_block(block)) == LineReader::Status::piece)
    if (!out.write(block)) return false;
  return st == LineReader::Status::end && out.ok();
}

// The stretches of a filtered message's body that the warnings need not
// read: from a line start in a gap of the spool (where the lines of the
// message that goes out are the spool's) up to the next Content-Type line
// the filter pass noted there, or up to the last line start before the
// replacement that ends the gap. With no warning due, nothing in such a
// stretch changes what the warnings do; it is copied from the spool.
class QuietStretches {
 public:
  QuietStretches(const RunState& run, FilteredSpool& filtered, int spool_fd, Writer& out)
      : types_(run.warning_types), filtered_(filtered), spool_fd_(spool_fd), copier_(spool_fd, out) {
    types_.rewind();
    next_type_line();
  }

  // Called with `in` (reading `filtered`) right behind a piece that ended
  // a line, in the body, with no warning due: copies the stretch that
  // begins there and moves `in` behind it. False when the spool, the notes
  // or the output fail.
  bool copy(LineReader& in) {
    const long long here = in.tell();
    if (here <= 0) return here == 0;
    const FilteredSpool::Gap* gap = filtered_.gap_of(here - 1);
    if (!gap) return true;  // the line end was a replacement's
    // The line end was the spool's, and so is the next byte while a
    // stretch can begin (before the gap's end): the spool's line begins
    // here too (a lone CR stays one).
    const long long at = gap->from + (here - gap->at);
    const long long last = last_line_start(*gap, at);
    if (last < 0) return false;
    while (type_line_ < at)
      if (!next_type_line()) return false;
    const long long to = type_line_ < last ? type_line_ : last;
    if (to <= at) return true;
    return copier_.copy(at, to) && in.seek(here + (to - at));
  }

 private:
  // The next noted line (LLONG_MAX behind the last); false when the notes cannot be read.
  bool next_type_line() {
    if (!types_.next(type_line_)) {
      type_line_ = LLONG_MAX;
      return types_.ok();
    }
    return true;
  }

  // The last place at or after `at` and before the gap's end where a line
  // begins in the spool as in the message that goes out: the pieces in
  // front of it are cut alike in both, whatever follows the gap. A line
  // begins behind a LF, and behind a lone CR whose next byte is still in
  // the gap. The byte before `at` ends a line. -1 when the spool cannot be read.
  long long last_line_start(const FilteredSpool::Gap& gap, long long at) {
    if (gap.last) return gap.to;  // no replacement follows: the rest is the spool's
    if (gap.number == cached_gap_) return cached_start_;
    cached_gap_ = gap.number;
    cached_start_ = at;
    if (!buf_) buf_.reset(new char[kScan]);
    char* const buf = buf_.get();
    long long end = gap.to;
    const long long low = at - 1;
    while (end > low) {
      const long long begin = end - low > kScan ? end - kScan : low;
      const auto n = static_cast<std::size_t>(end - begin);
      std::size_t got = 0;
      while (got < n) {
        const ssize_t r = ::pread(spool_fd_, buf + got, n - got, static_cast<off_t>(begin) + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        got += static_cast<std::size_t>(r);
      }
      // A CR as the gap's last byte is followed by the replacement's.
      const std::size_t cr_span = end == gap.to ? n - 1 : n;
      const long long lf = last_of(buf, '\n', n);
      const long long cr = last_of(buf, '\r', cr_span);
      if (lf >= 0 || cr >= 0) {
        cached_start_ = begin + (lf > cr ? lf : cr) + 1;
        break;
      }
      end = begin;
    }
    return cached_start_;
  }

  // Where `c` last stands among the `n` bytes at `p`; -1 when not there.
  static long long last_of(const char* p, char c, std::size_t n) {
    const void* hit = n > 0 ? ::memrchr(p, c, n) : nullptr;
    return hit ? static_cast<const char*>(hit) - p : -1;
  }

  static constexpr long long kScan = 64 * 1024;  // the spool is looked at backwards in blocks of this size
  const PositionList& types_;
  FilteredSpool& filtered_;
  int spool_fd_;
  RangeCopier copier_;
  long long type_line_ = 0;
  long long cached_gap_ = -1;  // the gap whose last line start is known
  long long cached_start_ = 0;
  std::unique_ptr<char[]> buf_;
};

// The line loop over a message: the stamp block at the header's end, old
// fields renamed, the Subject rewritten, and the warnings behind the blank
// line that ends the first text/plain or text/html part header. `run()`
// returns false when the spool cannot be read or a write fails; the output
// then holds no complete message. `in` reads `filtered_spool`; with `quiet`
// the stretches of the body where no warning is due are copied through it.
class MessageCopy {
 public:
  MessageCopy(const RunState& run, LineReader& in, Writer& out, FilteredSpool* filtered_spool, QuietStretches* quiet)
      : run_(run),
        s_(run.settings),
        in_(in),
        out_(out),
        filtered_spool_(filtered_spool),
        quiet_(quiet),
        filtered_(run.counters.filtered_count != 0),
        warning_text_(text_warning(s_)),
        warning_html_(html_warning(s_)),
        // With a quarantine, a field that arrived with the message must not
        // pass for ours: it could name another message's original.
        rename_quarantine_field_(!s_.quarantine_dir.empty()),
        // Past the message header, a message that gets no warnings needs
        // nothing more than a copy: the rest of the spool goes out in blocks.
        body_needs_lines_(filtered_ && (!warning_text_.empty() || !warning_html_.empty())),
        text_armed_(!warning_text_.empty()) {}

  bool run() {
    std::string_view line, text;
    LineReader::Status st;
    while (true) {
      if (!in_header_ && !body_needs_lines_ && !behind_html_warning_) return copy_rest(in_, out_);
      if (!in_header_ && !behind_html_warning_ && !line_cut_ && !copy_plain_lines()) return false;
      if ((st = in_.next(line, text)) != LineReader::Status::piece) break;
      // The later pieces of a line longer than a piece are copied as they
      // are: a tail that begins with a line end or a header name is neither.
      const bool plain_copy = behind_html_warning_ || line_cut_;
      line_cut_ = line.back() != '\n' && line.back() != '\r';
      behind_html_warning_ = false;
      Step step = Step::write_line;
      if (!plain_copy && is_blank_line(line)) step = blank_line();
      if (step == Step::write_line && !plain_copy && in_header_) step = header_field(line, text);
      if (step == Step::failed) return false;
      if (step == Step::done) continue;
      arm(text);
      if (!out_.write(line)) return false;
    }
    return st == LineReader::Status::end && out_.ok();
  }

 private:
  enum class Step { write_line, done, failed };

  // Whole body lines that are neither blank nor a Content-Type line go out
  // as they are (and, with `quiet`, the stretches where no warning is due).
  bool copy_plain_lines() {
    if (quiet_ && !text_armed_ && !html_armed_ && !quiet_->copy(in_)) return false;
    const std::string_view lines = in_.skip_lines(kWarningLines);
    return lines.empty() || out_.write(lines);
  }

  // A blank line: the end of the message header, and the place of a warning
  // that is armed.
  Step blank_line() {
    if (in_header_) {
      in_header_ = false;
      if (!write_stamp_block(out_, run_, subject_seen_)) return Step::failed;
    }
    if (filtered_ && text_armed_) {
      // An empty line, the warning, and then the blank line as read.
      out_.write('\n');
      out_.write(warning_text_);
      out_.write('\n');
      text_armed_ = false;
    } else if (filtered_ && html_armed_) {
      // The newline stands in for the blank line; the warning goes behind
      // the configured opening tags of the body.
      if (!out_.write('\n')) return Step::failed;
      if (filtered_spool_) filtered_spool_->pin(in_.tell());
      if (!copy_html_prefix(in_, out_, s_) || !out_.write(warning_html_)) return Step::failed;
      html_armed_ = false;
      behind_html_warning_ = true;
      return Step::done;
    }
    return Step::write_line;
  }

  // A line of the message header: the Subject of a filtered message, and
  // fields that could pass for ours.
  Step header_field(std::string_view line, std::string_view text) {
    if (filtered_ && starts_with_nocase(text, kSubjectName)) {
      subject_seen_ = true;
      if (rewrite_subject(out_, run_, line.substr(kSubjectName.size()))) return out_.ok() ? Step::done : Step::failed;
    }
    if (starts_with_nocase(text, kStampName) || starts_with_nocase(text, kInfoName) ||
        (rename_quarantine_field_ && starts_with_nocase(text, kQuarantineName))) {
      out_.write("Old-");
      return out_.write(line) ? Step::done : Step::failed;
    }
    return Step::write_line;
  }

  // The last matching Content-Type line before a blank line decides which
  // warning that blank line gets.
  void arm(std::string_view text) {
    if (!warning_text_.empty() && starts_with_nocase(text, kTextPlainLine)) {
      text_armed_ = true;
      html_armed_ = false;
    } else if (!warning_html_.empty() && starts_with_nocase(text, kTextHtmlLine)) {
      html_armed_ = true;
      text_armed_ = false;
    }
  }

  const RunState& run_;
  const Settings& s_;
  LineReader& in_;
  Writer& out_;
  FilteredSpool* filtered_spool_;
  QuietStretches* quiet_;
  const bool filtered_;
  const std::string_view warning_text_;
  const std::string_view warning_html_;
  const bool rename_quarantine_field_;
  const bool body_needs_lines_;
  bool in_header_ = true;
  bool subject_seen_ = false;
  bool text_armed_;  // the first body gets the text warning
  bool html_armed_ = false;
  bool behind_html_warning_ = false;  // the piece right after an HTML warning is copied as body text
  bool line_cut_ = false;             // the last piece had no line end
};

bool copy_message(const RunState& run, LineReader& in, Writer& out, FilteredSpool* filtered_spool, QuietStretches* quiet) {
  return MessageCopy(run, in, out, filtered_spool, quiet).run();
}

// Applies the plan: copies the spool's ranges between the edits and writes
// the edits. With `stamps` off only the filter's own edits are applied (the
// message as the filter left it, before any stamp).
bool apply_plan(const RunState& run, int spool_fd, long long length, Writer& out, bool stamps) {
  const DeliveryPlan& plan = run.plan;
  const bool filtered = run.counters.filtered_count != 0;
  RangeCopier copier(spool_fd, out);
  plan.rewind();
  long long at = 0;
  Edit edit;
  while (plan.next(edit)) {
    if (edit.offset < at || edit.end() > length) return false;  // a plan that does not fit its spool
    if (!copier.copy(at, edit.offset)) return false;
    at = edit.offset;
    switch (edit.kind) {
      case EditKind::replace:
        if (!out.write(edit.text)) return false;
        at = edit.end();
        break;
      case EditKind::header_end:
        if (stamps && !write_stamp_block(out, run, edit.flag)) return false;
        break;
      case EditKind::subject:
        if (stamps && filtered && rewrite_subject(out, run, std::string_view{})) {
          if (!out.ok()) return false;
          at = edit.end();
        }
        break;
      case EditKind::old_field:
        if (stamps && !out.write("Old-")) return false;
        break;
    }
  }
  return plan.ok() && copier.copy(at, length) && out.ok();
}

// A filtered message with warnings: the message as the filter left it, read
// from the spool and the plan.
bool deliver_with_warnings(const RunState& run, int spool_fd, long long length, Writer& out, BodyReading reading) {
  FilteredSpool filtered(spool_fd, length, run.plan);
  LineReader in(filtered);
  in.split_at_lone_cr();  // as the filter pass and readers take lines
  if (reading == BodyReading::every_line) return copy_message(run, in, out, &filtered, nullptr) && out.flush();
  QuietStretches quiet(run, filtered, spool_fd, out);
  return copy_message(run, in, out, &filtered, &quiet) && out.flush();
}

}  // namespace

bool delivery_may_change_body(const RunState& run) {
  if (run.counters.filtered_count != 0 && warning_lines(run.settings).any()) return true;
  // The header that arrived ends where it ends as it goes out unless an
  // edit reaches its blank line; edits before it change fields only.
  const DeliveryPlan& plan = run.plan;
  const long long body = plan.input_header_end();
  if (body < 0) return true;  // no blank line: what counts as the body is not told here
  plan.rewind();
  Edit edit;
  while (plan.next(edit))
    if (edit.kind == EditKind::replace && edit.offset >= body) return true;
  return !plan.ok();  // a plan that cannot be read tells nothing
}

bool write_filtered(const RunState& run, int spool_fd, long long length, int out_fd) {
  Writer out(out_fd);
  return apply_plan(run, spool_fd, length, out, false) && out.flush();
}

std::optional<std::string_view> subject_prefix(const RunState& run) {
  const Settings& s = run.settings;
  const RunCounters& c = run.counters;
  // The narrowest event that has a prefix configured decides.
  const struct {
    std::int32_t count;
    const Text512& prefix;
  } rows[] = {
      {c.banned_count, s.subj_banned},   {c.exec_count, s.subj_exec},       {c.deleted_count, s.subj_deleted},
      {c.renamed_count, s.subj_renamed}, {c.filtered_count, s.add_subject},
  };
  for (const auto& row : rows) {
    if (row.count == 0 || row.prefix.empty()) continue;
    if (row.prefix == "#") return std::nullopt;  // "#": no prefix, and no Subject line is added
    return row.prefix.view();
  }
  return std::nullopt;
}

bool rewrite_subject(Writer& out, const RunState& run, std::optional<std::string_view> rest) {
  const auto prefix = subject_prefix(run);
  if (!prefix) return false;
  out.write("Subject: ");
  out.write(*prefix);
  out.write(rest ? *rest : "\n");
  return true;
}

long long header_edit_output(const RunState& run, const Edit& edit, std::string& text) {
  text.clear();
  switch (edit.kind) {
    case EditKind::replace: text.assign(edit.text); return edit.length;
    case EditKind::header_end: append_stamp_block(text, run, edit.flag); return 0;
    case EditKind::subject:
      if (run.counters.filtered_count == 0) return 0;
      if (const auto prefix = subject_prefix(run)) {
        text = "Subject: ";
        text += *prefix;
        return edit.length;
      }
      return 0;
    case EditKind::old_field: text = "Old-"; return 0;
  }
  return 0;
}

bool deliver_spool(const RunState& run, int spool_fd, int out_fd, BodyReading reading) {
  const long long length = prepare_spool(spool_fd);
  if (length < 0) return false;
  // An output that is the spool's own descriptor would overwrite the
  // message being read.
  if (out_fd == spool_fd) return false;
  Writer out(out_fd);
  if (run.counters.filtered_count == 0 || !warning_lines(run.settings).any())
    return apply_plan(run, spool_fd, length, out, true) && out.flush();
  return deliver_with_warnings(run, spool_fd, length, out, reading);
}

}  // namespace qm
