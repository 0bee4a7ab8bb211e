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

bool FilteredSpool::enter_gap(long long number, long long at, long long from) {
  Gap gap;
  gap.number = number;
  gap.at = at;
  gap.from = from;
  gap.mark = plan_.read_mark();
  // Only the replacements change the message as the filter left it; the
  // other edits are the stamps'.
  // Each edit lies behind the one before it and inside the spool.
  Edit edit;
  bool found = false;
  long long after = from;
  while (!found && plan_.next(edit)) {
    if (edit.offset < after || edit.end() > length_) return false;
    after = edit.offset;
    found = edit.kind == EditKind::replace;
  }
  if (!plan_.ok()) return false;
  gap.last = !found;
  gap.to = found ? edit.offset : length_;
  edit_end_ = found ? edit.end() : length_;
  if (found) {
    text_.assign(edit.text);
  } else {
    text_.clear();
  }
  gap_ = gap;
  while (seen_count_ > 0 && seen(seen_count_ - 1).number >= number) --seen_count_;
  if (seen_count_ == kRemembered) {
    seen_first_ = (seen_first_ + 1) % kRemembered;
    --seen_count_;
  }
  seen_[(seen_first_ + seen_count_++) % kRemembered] = gap;
  return true;
}

long FilteredSpool::read(char* out, std::size_t n) {
  if (failed_) return -1;
  // One gap or one replacement at a time: what a reader holds unread then
  // stays among the gaps remembered.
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
    Gap from = pinned_.at <= offset ? pinned_ : Gap{};
    for (std::size_t i = seen_count_; i-- > 0;) {
      if (seen(i).at <= offset) {
        if (seen(i).at > from.at) from = seen(i);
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

void FilteredSpool::pin(long long offset) noexcept {
  for (std::size_t i = seen_count_; i-- > 0;) {
    if (seen(i).at <= offset) {
      pinned_ = seen(i);
      return;
    }
  }
  pinned_ = Gap{};
}

const FilteredSpool::Gap* FilteredSpool::gap_of(long long offset) const noexcept {
  for (std::size_t i = seen_count_; i-- > 0;) {
    const Gap& gap = seen(i);
    if (offset >= gap.at + (gap.to - gap.from)) return nullptr;  // behind it: in its replacement
    if (offset >= gap.at) return &gap;
  }
  return nullptr;
}

}  // namespace qm
