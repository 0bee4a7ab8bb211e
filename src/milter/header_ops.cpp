#include "milter/header_ops.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "delivery/delivery_pass.h"
#include "util/strings.h"

namespace qm {

namespace {

// How far a walk looks ahead for a field met again after others were
// removed or put in. Beyond it a difference is taken as a change, which
// still gives a correct (if longer) list of operations.
constexpr std::size_t kLookahead = 64;

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = ascii_lower(c);
  return key;
}

// What the delivery pass writes at one place of the header that came: the
// `length` bytes at `offset` give way to `text`.
struct Patch {
  long long offset = 0;
  long long length = 0;
  std::string text;
};

// A run of neighbouring fields that came, [first, last), that patches touch,
// and the fields it becomes.
struct Segment {
  std::size_t first = 0;
  std::size_t last = 0;
  std::vector<Patch> patches;
  std::string bytes;  // the run as it goes out
  std::vector<HeaderField> out;
};

class PlanReader {
 public:
  PlanReader(const RunState& run, int spool_fd, int out_fd, const MessageHeader& in)
      : run_(run), fd_(spool_fd), out_fd_(out_fd), in_(in) {}

  PlannedHeader read(std::vector<HeaderOp>& ops, off_t& body_offset) {
    if (PlannedHeader r = collect(); r != PlannedHeader::ok) return r;
    if (PlannedHeader r = build_segments(); r != PlannedHeader::ok) return r;
    std::vector<HeaderField> added;
    if (parse_fields(trailing_, added) != HeaderRead::ok) return PlannedHeader::malformed;

    long long grown = static_cast<long long>(trailing_.size());
    for (const Segment& seg : segments_)
      grown += static_cast<long long>(seg.bytes.size()) - (end_of(seg.last - 1) - in_.starts[seg.first]);
    ops.clear();
    HeaderOpWriter w(n(), ops);
    std::size_t next = 0;
    std::vector<HeaderField> out;
    for (std::size_t s = 0; s < segments_.size();) {
      // Runs that touch make one run; the fields put in after the last
      // field join a run that reaches it.
      const std::size_t first = segments_[s].first;
      out.clear();
      std::size_t last = first;
      for (; s < segments_.size() && segments_[s].first == last; ++s) {
        out.insert(out.end(), segments_[s].out.begin(), segments_[s].out.end());
        last = segments_[s].last;
      }
      if (last == n()) out.insert(out.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
      if (last == n()) added.clear();
      while (next < first) w.keep(in_.fields[next], next);
      w.walk(std::span<const HeaderField>(in_.fields).subspan(first, last - first), out, next);
    }
    while (next < n()) w.keep(in_.fields[next], next);
    for (const HeaderField& f : added) w.insert(f, next);
    body_offset = body_at_end_ >= 0 ? static_cast<off_t>(body_at_end_) : in_.body_offset + static_cast<off_t>(grown);
    return PlannedHeader::ok;
  }

 private:
  std::size_t n() const { return in_.fields.size(); }
  long long end_of(std::size_t k) const { return k + 1 < n() ? in_.starts[k + 1] : in_.fields_end; }
  // The field that holds byte `offset` of the header.
  std::size_t field_at(long long offset) const {
    const auto it = std::upper_bound(in_.starts.begin(), in_.starts.end(), static_cast<off_t>(offset));
    return it == in_.starts.begin() ? 0 : static_cast<std::size_t>(it - in_.starts.begin()) - 1;
  }

  // The plan's edits in the header, as what the delivery pass writes there;
  // what it writes at the blank line (the stamp block) comes after every
  // field.
  PlannedHeader collect() {
    const DeliveryPlan& plan = run_.plan;
    const long long end = in_.fields_end;
    long long grown = 0;  // what the patches so far add to the header
    plan.rewind();
    Edit edit;
    std::string text;
    while (plan.next(edit)) {
      if (edit.offset > end) break;  // the body: the edits come in order
      const long long replaced = header_edit_output(run_, edit, text);
      if ((edit.kind == EditKind::header_end && edit.offset < end) || edit.offset + replaced > end) {
        // The filter took the header as ending inside a field (a lone CR
        // before a line end in a value), or drops from inside the header
        // across its blank line: from there on the header holds what the
        // filter took for the body, warnings and all, and is read back as
        // it went out.
        if (edit.offset == end) {
          // At the blank line itself: what went out there joins the end.
          const long long at = end + grown + static_cast<long long>(trailing_.size());
          std::string rest;
          if (PlannedHeader r = read_out_header(at, rest); r != PlannedHeader::ok) return r;
          trailing_ += rest;
          return plan.ok() ? PlannedHeader::ok : PlannedHeader::unreadable;
        }
        if (n() == 0) return PlannedHeader::malformed;
        Patch rest{edit.offset, end - edit.offset, {}};
        if (PlannedHeader r = read_out_header(edit.offset + grown, rest.text); r != PlannedHeader::ok) return r;
        patches_.push_back(std::move(rest));
        return plan.ok() ? PlannedHeader::ok : PlannedHeader::unreadable;
      }
      if (replaced == 0 && text.empty()) continue;
      if (edit.offset == end) {
        if (replaced != 0) return PlannedHeader::malformed;  // the blank line itself would change
        trailing_ += text;
        continue;
      }
      if (n() == 0) return PlannedHeader::malformed;
      grown += static_cast<long long>(text.size()) - replaced;
      patches_.push_back({edit.offset, replaced, text});
    }
    return plan.ok() ? PlannedHeader::ok : PlannedHeader::unreadable;
  }

  // The delivered message from `from` up to its blank line (the line end
  // before it included), as a header read stops there; malformed past the
  // bound a header read back is held to.
  PlannedHeader read_out_header(long long from, std::string& text) {
    read_back_ = true;
    char before = '\n';
    if (from > 0 && !read_at(from - 1, &before, 1)) return PlannedHeader::unreadable;
    char block[4096];
    for (long long at = from;;) {
      const ssize_t got = ::pread(out_fd_, block, sizeof block, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return PlannedHeader::unreadable;
      if (got == 0) {  // no blank line: the header runs to the end, and there is no body
        body_at_end_ = at;
        return PlannedHeader::ok;
      }
      for (ssize_t k = 0; k < got; ++k) {
        if (block[k] == '\n' && before == '\n') return PlannedHeader::ok;
        before = block[k];
        text += block[k];
      }
      at += got;
      if (text.size() > kHeaderLimit + kHeaderLimit / 16) return PlannedHeader::malformed;
    }
  }

  bool read_at(long long offset, char* out, std::size_t size) const {
    ssize_t got;
    do got = ::pread(out_fd_, out, size, static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(size);
  }

  // Groups the patches into runs of fields and works out what each run
  // becomes. A run that would begin with a continuation line takes in the
  // field before it, one whose last line would lose its line end the field
  // after it: the fields go out as the delivered header reads.
  PlannedHeader build_segments() {
    for (std::size_t p = 0; p < patches_.size();) {
      Segment seg;
      seg.first = field_at(patches_[p].offset);
      seg.last = seg.first + 1;
      while (p < patches_.size() && patches_[p].offset < end_of(seg.last - 1)) {
        const Patch& patch = patches_[p];
        if (patch.length > 0) seg.last = std::max(seg.last, field_at(patch.offset + patch.length - 1) + 1);
        seg.patches.push_back(patch);
        ++p;
      }
      segments_.push_back(std::move(seg));
    }
    for (std::size_t s = 0; s < segments_.size();) {
      Segment& seg = segments_[s];
      if (!render(seg)) return PlannedHeader::unreadable;
      // Read back to the end of an output without a line end there: the
      // last line counts as a whole line, as a header read takes it.
      if (body_at_end_ >= 0 && !seg.bytes.empty() && seg.bytes.back() != '\n') seg.bytes += '\n';
      if (!seg.bytes.empty() && seg.bytes.back() != '\n') {
        if (seg.last == n()) {
          // The last field runs into the blank line: the header goes on
          // into what was the body, and is read back as it went out.
          if (read_back_) return PlannedHeader::malformed;
          long long at = in_.starts[seg.first];
          for (std::size_t k = 0; k < s; ++k)
            at += static_cast<long long>(segments_[k].bytes.size()) -
                  (end_of(segments_[k].last - 1) - in_.starts[segments_[k].first]);
          Patch rest{in_.starts[seg.first], in_.fields_end - in_.starts[seg.first], {}};
          if (PlannedHeader r = read_out_header(at, rest.text); r != PlannedHeader::ok) return r;
          seg.patches.assign(1, std::move(rest));
          trailing_.clear();
          continue;
        }
        ++seg.last;
        if (s + 1 < segments_.size() && segments_[s + 1].first < seg.last) absorb_next(s);
        continue;
      }
      if (!seg.bytes.empty() && (seg.bytes[0] == ' ' || seg.bytes[0] == '\t')) {
        if (seg.first == 0) return PlannedHeader::malformed;
        --seg.first;
        if (s > 0 && segments_[s - 1].last > seg.first) {
          absorb_next(--s);
        }
        continue;
      }
      if (parse_fields(seg.bytes, seg.out) != HeaderRead::ok) return PlannedHeader::malformed;
      ++s;
    }
    return PlannedHeader::ok;
  }

  // Segment s takes in segment s + 1.
  void absorb_next(std::size_t s) {
    Segment& seg = segments_[s];
    Segment& next = segments_[s + 1];
    seg.last = std::max(seg.last, next.last);
    for (Patch& p : next.patches) seg.patches.push_back(std::move(p));
    segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(s + 1));
  }

  // The bytes of a run as they go out: the spool's bytes with the patches.
  bool render(Segment& seg) {
    const long long from = in_.starts[seg.first], to = end_of(seg.last - 1);
    std::string raw(static_cast<std::size_t>(to - from), '\0');
    std::size_t done = 0;
    while (done < raw.size()) {
      const ssize_t got =
          ::pread(fd_, raw.data() + done, raw.size() - done, static_cast<off_t>(from + static_cast<long long>(done)));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    seg.bytes.clear();
    long long at = from;
    for (const Patch& p : seg.patches) {
      seg.bytes.append(raw, static_cast<std::size_t>(at - from), static_cast<std::size_t>(p.offset - at));
      seg.bytes += p.text;
      at = p.offset + p.length;
    }
    seg.bytes.append(raw, static_cast<std::size_t>(at - from), std::string::npos);
    return true;
  }

  const RunState& run_;
  int fd_;
  int out_fd_;
  const MessageHeader& in_;
  std::vector<Patch> patches_;
  std::vector<Segment> segments_;
  std::string trailing_;        // what goes out after the last field
  bool read_back_ = false;      // the end of the header was read back from the output
  long long body_at_end_ = -1;  // the header read back ran to the end of the output there
};

}  // namespace

void HeaderOpWriter::count(const HeaderField& f) {
  ++seen_[folded(f.name)];
  ++emitted_;
}

int HeaderOpWriter::occurrence(const std::string& name) {
  auto it = seen_.find(folded(name));
  return (it == seen_.end() ? 0 : it->second) + 1;
}

void HeaderOpWriter::keep(const HeaderField& f, std::size_t& next) {
  count(f);
  ++next;
}

void HeaderOpWriter::remove(const HeaderField& f, std::size_t& next) {
  ops_.push_back({HeaderOp::Kind::remove, f.name, occurrence(f.name), {}});
  ++next;
}

void HeaderOpWriter::insert(const HeaderField& f, std::size_t next) {
  if (next == in_size_)
    ops_.push_back({HeaderOp::Kind::add, f.name, 0, f.value});
  else
    ops_.push_back({HeaderOp::Kind::insert, f.name, static_cast<int>(emitted_), f.value});
  count(f);
}

void HeaderOpWriter::change(const HeaderField& from, const HeaderField& to, std::size_t& next) {
  if (from.name != to.name) {
    remove(from, next);
    insert(to, next);
    return;
  }
  ops_.push_back({HeaderOp::Kind::change, to.name, occurrence(to.name), to.value});
  count(to);
  ++next;
}

void HeaderOpWriter::walk(std::span<const HeaderField> in, std::span<const HeaderField> out, std::size_t& next) {
  std::size_t i = 0, j = 0;
  auto pass = [&](std::size_t k) {
    for (; k > 0; --k, ++i) remove(in[i], next);
  };
  while (i < in.size() || j < out.size()) {
    if (i < in.size() && j < out.size() && in[i] == out[j]) {
      keep(in[i++], next);
      ++j;
    } else if (i == in.size()) {
      insert(out[j++], next);
    } else if (j == out.size()) {
      pass(1);
    } else {
      // The nearest place where the walk meets equal fields again: after
      // removing fields that came, or after putting new ones in.
      std::size_t removals = 0, insertions = 0;
      for (std::size_t d = 1; d <= kLookahead && i + d < in.size(); ++d)
        if (in[i + d] == out[j]) {
          removals = d;
          break;
        }
      for (std::size_t d = 1; d <= kLookahead && j + d < out.size(); ++d)
        if (in[i] == out[j + d]) {
          insertions = d;
          break;
        }
      if (removals != 0 && (insertions == 0 || removals <= insertions)) {
        pass(removals);
      } else if (insertions != 0) {
        while (insertions-- > 0) insert(out[j++], next);
      } else {
        change(in[i++], out[j++], next);
      }
    }
  }
}

PlannedHeader header_ops_from_plan(const RunState& run, int spool_fd, int out_fd, const MessageHeader& in,
                                   std::vector<HeaderOp>& ops, off_t& body_offset) {
  return PlanReader(run, spool_fd, out_fd, in).read(ops, body_offset);
}

}  // namespace qm
