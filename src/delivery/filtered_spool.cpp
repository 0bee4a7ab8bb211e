#include "delivery/filtered_spool.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm {

FilteredSpool::FilteredSpool(int spool_fd, long long length, const DeliveryPlan& plan)
    : spool_fd_(spool_fd), length_(length), plan_(plan) {
  plan_.rewind();
  failed_ = !enter_gap(0, 0, 0);
}

bool FilteredSpool::plan_fits(const DeliveryPlan& plan, long long length) {
  plan.rewind();
  long long at = 0;
  Edit edit;
  while (plan.next(edit)) {
    if (edit.offset < at || edit.end() > length) return false;
    at = edit.kind == EditKind::replace ? edit.end() : edit.offset;
  }
  return plan.ok();
}

bool FilteredSpool::enter_gap(long long number, long long at, long long from) {
  Gap gap;
  gap.number = number;
  gap.at = at;
  gap.from = from;
  gap.mark = plan_.read_mark();
  // Only the replacements change the message as the filter left it; the
  // other edits are the stamps'.
  Edit edit;
  bool found = false;
  while (!found && plan_.next(edit)) found = edit.kind == EditKind::replace;
  if (!plan_.ok() || (found && edit.offset < from)) return false;
  gap.last = !found;
  gap.to = found ? edit.offset : length_;
  edit_end_ = found ? edit.end() : length_;
  if (found) {
    text_.assign(edit.text);
  } else {
    text_.clear();
  }
  gap_ = gap;
  while (seen_count_ > 0 && seen_[seen_count_ - 1].number >= number) --seen_count_;
  if (seen_count_ == kRemembered) {
    for (std::size_t i = 1; i < kRemembered; ++i) seen_[i - 1] = seen_[i];
    --seen_count_;
  }
  seen_[seen_count_++] = gap;
  return true;
}

long FilteredSpool::read(char* out, std::size_t n) {
  if (failed_) return -1;
  for (;;) {
    if (pos_ < text_at()) {
      const long long from = gap_.from + (pos_ - gap_.at);
      const long long left = gap_.to - from;
      const std::size_t want = left < static_cast<long long>(n) ? static_cast<std::size_t>(left) : n;
      ssize_t got;
      do got = ::pread(spool_fd_, out, want, static_cast<off_t>(from));
      while (got < 0 && errno == EINTR);
      if (got <= 0) {
        failed_ = true;  // an error, or a spool shorter than its plan
        return -1;
      }
      pos_ += got;
      return static_cast<long>(got);
    }
    const long long text_end = text_at() + static_cast<long long>(text_.size());
    if (pos_ < text_end) {
      const auto at = static_cast<std::size_t>(pos_ - text_at());
      const std::size_t take = text_.size() - at < n ? text_.size() - at : n;
      std::memcpy(out, text_.data() + at, take);
      pos_ += static_cast<long long>(take);
      return static_cast<long>(take);
    }
    if (gap_.last) return 0;
    if (!enter_gap(gap_.number + 1, text_end, edit_end_)) {
      failed_ = true;
      return -1;
    }
  }
}

bool FilteredSpool::seek(long long offset) {
  if (failed_ || offset < 0) return false;
  if (offset < gap_.at) {
    // Back to the latest gap remembered that begins before it, else from the start.
    Gap from{};
    for (std::size_t i = seen_count_; i-- > 0;) {
      if (seen_[i].at <= offset) {
        from = seen_[i];
        break;
      }
    }
    plan_.read_from(from.mark);
    if (!enter_gap(from.number, from.at, from.from)) {
      failed_ = true;
      return false;
    }
  }
  pos_ = offset;
  return true;
}

const FilteredSpool::Gap* FilteredSpool::gap_of(long long offset) const noexcept {
  for (std::size_t i = seen_count_; i-- > 0;) {
    const Gap& gap = seen_[i];
    if (offset >= gap.at + (gap.to - gap.from)) return nullptr;  // behind it: in its replacement
    if (offset >= gap.at) return &gap;
  }
  return nullptr;
}

}  // namespace qm
