/*
 * Packs each edit into a record, a fixed head followed by its text, and appends it to a memory
 * buffer that is emptied into the spill file when the next record would pass kMemory. add()
 * expects edits in offset order; while hold() is in force they collect in a second buffer as they
 * come, and release() sorts them and feeds them back through add(). Reading treats the spill file
 * and then the memory buffer as one run of bytes, with spilled_ as the seam. A failed write or
 * read sets failed_, which stops both adding and reading until reset().
 */
#include "core/delivery_plan.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace qm {

namespace {

// Records follow each other unaligned, since texts have any length, so heads are copied out with
// memcpy and never read through a cast pointer.
struct RecordHead {
  std::int64_t offset;
  std::int64_t length;
  std::uint32_t text_size;
  std::uint8_t kind;
  std::uint8_t flag;
  std::uint8_t padding[2];
};
// The size must equal kRecord, which is private to the class and cannot be named here.
static_assert(sizeof(RecordHead) == 24);

}  // namespace

DeliveryPlan::DeliveryPlan(DeliveryPlan&& other) noexcept { *this = std::move(other); }

// The read buffer holds bytes of the old spill file, so the cursor starts over; the source is left
// empty and usable.
DeliveryPlan& DeliveryPlan::operator=(DeliveryPlan&& other) noexcept {
  if (this == &other) return *this;
  spill_ = std::move(other.spill_);
  spilled_ = other.spilled_;
  memory_ = std::move(other.memory_);
  held_ = std::move(other.held_);
  holding_ = other.holding_;
  last_end_ = other.last_end_;
  held_last_end_ = other.held_last_end_;
  count_ = other.count_;
  input_header_end_ = other.input_header_end_;
  failed_ = other.failed_;
  read_at_ = 0;
  read_buf_at_ = read_buf_len_ = 0;
  other.reset(-1);
  return *this;
}

DeliveryPlan::~DeliveryPlan() = default;

void DeliveryPlan::reset(int spool_fd) noexcept {
  spill_.reset(spool_fd);
  spilled_ = 0;
  memory_.clear();
  held_.clear();
  holding_ = false;
  last_end_ = 0;
  held_last_end_ = -1;
  count_ = 0;
  input_header_end_ = -1;
  failed_ = false;
  read_at_ = 0;
  read_buf_at_ = read_buf_len_ = 0;
}

// The text is copied, so the caller's view may end after the call. Its size fits 32 bits because
// add() refuses texts above kMaxText first.
void DeliveryPlan::put_record(std::vector<char>& to, const Edit& edit) {
  RecordHead head{};
  head.offset = edit.offset;
  head.length = edit.length;
  head.text_size = static_cast<std::uint32_t>(edit.text.size());
  head.kind = static_cast<std::uint8_t>(edit.kind);
  head.flag = edit.flag ? 1 : 0;
  const char* bytes = reinterpret_cast<const char*>(&head);
  to.insert(to.end(), bytes, bytes + kRecord);
  to.insert(to.end(), edit.text.begin(), edit.text.end());
}

// On failure neither spilled_ nor memory_ changes, so a partly written block is never counted as
// records.
bool DeliveryPlan::spill() {
  if (!spill_.write_at(spilled_, memory_.data(), memory_.size())) return false;
  spilled_ += static_cast<long long>(memory_.size());
  memory_.clear();
  return true;
}

bool DeliveryPlan::add(const Edit& edit) {
  if (failed_) return false;
  if (edit.text.size() > kMaxText) {
    failed_ = true;
    return false;
  }
  // Held edits are not cut, counted or checked against kHeld here: release() does the first two,
  // and held_full() tells the caller about the bound.
  if (holding_) {
    put_record(held_, edit);
    held_last_end_ = edit.end();
    return true;
  }
  // With last_end_ at 100, a drop of 80 to 130 becomes 100 to 130, and one of 80 to 95 vanishes
  // with success. The shortened edit begins at last_end_, so the call below recurses only once.
  if (edit.offset < last_end_ && edit.kind == EditKind::replace && edit.text.empty()) {
    // A range dropped that begins inside one noted before it: what lies
    // behind that one goes.
    if (edit.end() <= last_end_) return true;
    return add({last_end_, edit.end() - last_end_, EditKind::replace, false, {}});
  }
  if (memory_.size() + kRecord + edit.text.size() > kMemory && !spill()) {
    failed_ = true;
    return false;
  }
  put_record(memory_, edit);
  last_end_ = edit.end();
  ++count_;
  return true;
}

void DeliveryPlan::drop_held_from(long long offset) noexcept {
  forget_held([offset](long long at, EditKind, std::size_t) { return at >= offset; });
}

void DeliveryPlan::withdraw_held_rewrites(long long offset) noexcept {
  forget_held([offset](long long at, EditKind kind, std::size_t text_size) {
    return kind == EditKind::replace && text_size != 0 && at >= offset;
  });
}

// Compacts held_ in one pass; kept never passes at, so no unread record is overwritten. Of records
// of 34, 24 and 29 bytes with the second forgotten, the third moves from 58 to 34 and 63 bytes
// remain. The end is taken from the last survivor, or -1 when none is left.
template <typename Forgotten>
void DeliveryPlan::forget_held(Forgotten forgotten) noexcept {
  std::size_t at = 0, kept = 0;
  long long end = -1;
  while (at < held_.size()) {
    RecordHead head;
    std::memcpy(&head, held_.data() + at, kRecord);
    const std::size_t size = kRecord + head.text_size;
    if (!forgotten(head.offset, static_cast<EditKind>(head.kind), head.text_size)) {
      if (kept != at) std::memmove(held_.data() + kept, held_.data() + at, size);
      kept += size;
      end = head.offset + head.length;
    }
    at += size;
  }
  held_.resize(kept);
  held_last_end_ = end;
}

// Zero length is not enough: a mark such as header_end could be empty too, so the kind is read
// from the record.
bool DeliveryPlan::inserts(const HeldAt& e) const noexcept {
  if (e.length != 0) return false;
  if (e.at == static_cast<std::size_t>(-1)) return true;  // `first`, when it replaces nothing
  RecordHead head;
  std::memcpy(&head, held_.data() + e.at, kRecord);
  return static_cast<EditKind>(head.kind) == EditKind::replace;
}

bool DeliveryPlan::release(const Edit* first) {
  // Cleared first, or add() would append to held_ while the texts passed to it still point into
  // that buffer.
  holding_ = false;
  if (held_.empty()) {
    // Nothing held (the common case of one block's rewrite): no ordering.
    held_last_end_ = -1;
    if (!first) return true;
    Edit e = *first;
    // Stricter than add(), which would note a mark or rewrite that begins before last_end_; here
    // it is left out and counts as success.
    if (e.offset < last_end_) {
      if (e.kind != EditKind::replace || !e.text.empty() || e.end() <= last_end_) return true;
      e.length = e.end() - last_end_;
      e.offset = last_end_;
    }
    return add(e);
  }
  constexpr std::size_t kFirst = static_cast<std::size_t>(-1);
  order_.clear();
  if (first) order_.push_back({first->offset, first->length, kFirst});
  // At one offset what is inserted goes first, then the longer range.
  const auto before = [this](const HeldAt& a, const HeldAt& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    // With a drop of 50 to 70 and an insertion at 50, the insertion must come first: after the
    // drop it would lie inside a noted range and be lost.
    const bool a_inserts = inserts(a), b_inserts = inserts(b);
    if (a_inserts != b_inserts) return a_inserts;
    return a.length > b.length;
  };
  bool sorted = true;
  for (std::size_t at = 0; at < held_.size();) {
    RecordHead head;
    std::memcpy(&head, held_.data() + at, kRecord);
    const HeldAt e{head.offset, head.length, at};
    // The offset test spares before() its look into the records when the edits already come in
    // order.
    if (sorted && !order_.empty() && e.offset <= order_.back().offset && before(e, order_.back())) sorted = false;
    order_.push_back(e);
    at += kRecord + head.text_size;
  }
  // Stability keeps several insertions at one offset in the order they were held, and `first`
  // ahead of its equals.
  if (!sorted) std::stable_sort(order_.begin(), order_.end(), before);
  bool ok = true;
  long long noted_end = last_end_;  // where the last range noted ends
  for (const HeldAt& o : order_) {
    if (!ok) break;
    Edit e;
    if (o.at == kFirst) {
      e = *first;
    } else {
      RecordHead head;
      std::memcpy(&head, held_.data() + o.at, kRecord);
      e = Edit{head.offset, head.length, static_cast<EditKind>(head.kind), head.flag != 0,
               std::string_view(held_.data() + o.at + kRecord, head.text_size)};
    }
    // With noted_end at 200, a drop of 150 to 260 shrinks to 200 to 260, while a rewrite at 150 is
    // skipped.
    if (e.offset < noted_end) {
      // Inside a range replaced before it.
      if (e.kind != EditKind::replace || !e.text.empty() || e.end() <= noted_end) continue;
      e.length = e.end() - noted_end;
      e.offset = noted_end;
    }
    ok = add(e);
    if (e.end() > noted_end) noted_end = e.end();
  }
  // Only now may held_ go, as the loop's texts point into it. It is emptied after a failure too.
  held_.clear();
  held_last_end_ = -1;
  return ok;
}

void DeliveryPlan::rewind() const noexcept {
  read_at_ = 0;
  read_buf_at_ = read_buf_len_ = 0;
}

// Returning 0 is unambiguous, since a record takes at least kRecord bytes. The head is checked
// first so that the subtraction cannot wrap.
std::size_t DeliveryPlan::record_in_place(const char* bytes, std::size_t available, Edit& edit) noexcept {
  if (available < kRecord) return 0;
  RecordHead head;
  std::memcpy(&head, bytes, kRecord);
  if (available - kRecord < head.text_size) return 0;
  edit = Edit{head.offset, head.length, static_cast<EditKind>(head.kind), head.flag != 0,
              std::string_view(bytes + kRecord, head.text_size)};
  return kRecord + head.text_size;
}

bool DeliveryPlan::read_bytes(char* out, std::size_t n) const {
  while (n > 0) {
    if (read_at_ >= spilled_) {
      const auto at = static_cast<std::size_t>(read_at_ - spilled_);
      if (at + n > memory_.size()) return false;
      std::memcpy(out, memory_.data() + at, n);
      read_at_ += static_cast<long long>(n);
      return true;
    }
    // Refills stop at the seam: with 100000 bytes spilled, the reads ask for at most 65536 and
    // then 34464. A short read is fine, the loop goes on; no bytes at all is a failure, as
    // everything below spilled_ was written.
    if (read_buf_at_ == read_buf_len_) {
      if (read_buf_.empty()) read_buf_.resize(64 * 1024);
      const long long left = spilled_ - read_at_;
      const std::size_t want =
          left < static_cast<long long>(read_buf_.size()) ? static_cast<std::size_t>(left) : read_buf_.size();
      const ssize_t got = spill_.read_some(read_buf_.data(), want, read_at_);
      if (got <= 0) {
        failed_ = true;
        return false;
      }
      read_buf_at_ = 0;
      read_buf_len_ = static_cast<std::size_t>(got);
    }
    std::size_t take = read_buf_len_ - read_buf_at_;
    if (take > n) take = n;
    std::memcpy(out, read_buf_.data() + read_buf_at_, take);
    read_buf_at_ += take;
    read_at_ += static_cast<long long>(take);
    out += take;
    n -= take;
    // The buffered bytes end where the spill file does: memory goes on from there.
    if (read_buf_at_ == read_buf_len_ && read_at_ >= spilled_) read_buf_at_ = read_buf_len_ = 0;
  }
  return true;
}

// An edit read in place points into memory_ or read_buf_, so add() may invalidate its text as well
// as the next call.
bool DeliveryPlan::next(Edit& edit) const {
  if (failed_ || read_at_ >= spilled_ + static_cast<long long>(memory_.size())) return false;
  // A record that lies whole in memory, or in the bytes read from the spill
  // file, is read where it lies.
  if (read_at_ >= spilled_) {
    const auto at = static_cast<std::size_t>(read_at_ - spilled_);
    const std::size_t used = record_in_place(memory_.data() + at, memory_.size() - at, edit);
    if (used > 0) {
      read_at_ += static_cast<long long>(used);
      return true;
    }
  } else if (read_buf_at_ < read_buf_len_) {
    const std::size_t used = record_in_place(read_buf_.data() + read_buf_at_, read_buf_len_ - read_buf_at_, edit);
    if (used > 0) {
      read_buf_at_ += used;
      read_at_ += static_cast<long long>(used);
      if (read_buf_at_ == read_buf_len_ && read_at_ >= spilled_) read_buf_at_ = read_buf_len_ = 0;
      return true;
    }
  }
  // Reached when a record is split by the end of the buffer. With 10 bytes left, read_bytes()
  // takes those, refills and takes the other 14 of the head; the text is gathered in text_ because
  // a refill overwrites read_buf_.
  RecordHead head;
  if (!read_bytes(reinterpret_cast<char*>(&head), kRecord)) return false;
  text_.resize(head.text_size);
  if (head.text_size > 0 && !read_bytes(text_.data(), head.text_size)) return false;
  edit = Edit{head.offset, head.length, static_cast<EditKind>(head.kind), head.flag != 0, text_};
  return true;
}

}  // namespace qm
