// The delivery plan of one message: while the filter pass spools the
// message as it arrived, it notes here, in the order of their places in the
// spool, what the delivery pass is to change and where — a range replaced
// by other bytes (a rewritten part header, a dropped body), the end of the
// message header, the Subject lines and the old stamp fields. Everything
// between two edits is copied unread.
//
// Memory is bounded: past kMemory bytes of notes the plan goes on in a
// nameless file beside the spool. Edits that may still change (those noted
// behind a part whose verdict is open) are held apart until the part is
// settled; the holding area is bounded too (the caller settles the part
// when it is full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/spill_file.h"

namespace qm {

enum class EditKind : std::uint8_t {
  replace,     // the `length` bytes at `offset` give way to `text`
  header_end,  // the blank line that ends the message header is at `offset`; `flag`: the header has a Subject line
  subject,     // a Subject line begins at `offset`; its name is `length` bytes
  old_field,   // a stamp field from elsewhere begins at `offset`: it is renamed "Old-..."
};

struct Edit {
  long long offset = 0;
  long long length = 0;
  EditKind kind = EditKind::replace;
  bool flag = false;
  std::string_view text;

  long long end() const noexcept { return offset + length; }
};

class DeliveryPlan {
 public:
  static constexpr std::size_t kMemory = 256 * 1024;
  static constexpr std::size_t kHeld = 64 * 1024;
  static constexpr std::size_t kMaxText = 16 * 1024;  // longer replacement texts are refused

  DeliveryPlan() = default;
  // A copy starts empty (a plan belongs to one message and its spool).
  DeliveryPlan(const DeliveryPlan&) {}
  DeliveryPlan& operator=(const DeliveryPlan&) {
    reset(-1);
    return *this;
  }
  DeliveryPlan(DeliveryPlan&& other) noexcept;
  DeliveryPlan& operator=(DeliveryPlan&& other) noexcept;
  ~DeliveryPlan();

  // Empty, for a new message spooled in `spool_fd` (where a spill file goes).
  void reset(int spool_fd) noexcept;

  // Notes an edit after every one noted before (a range dropped that begins
  // inside the last one is cut to what lies behind it). False when the
  // spill file fails or the text is too long; the plan is then failed.
  bool add(const Edit& edit);

  // From now on edits are held apart, until release() or drop_held_from().
  void hold() noexcept { holding_ = true; }
  bool holding() const noexcept { return holding_; }
  // Whether holding one more edit with a text of `text_size` bytes would
  // pass the bound of the holding area.
  bool held_full(std::size_t text_size) const noexcept { return holding_ && held_.size() + kRecord + text_size > kHeld; }
  // Forgets the held edits at or after `offset`.
  void drop_held_from(long long offset) noexcept;
  // Forgets the held replacements that have a text and begin at or after
  // `offset` (the rewritten blocks of a header that is written anew whole).
  void withdraw_held_rewrites(long long offset) noexcept;
  // Stops holding: `first` (when not null) and the held edits are noted in
  // the order of their offsets (at one offset what is inserted there first,
  // then the longer range first, else as they were held). An edit that begins inside a range noted before it
  // gives way: a range dropped is cut to what lies behind, anything else is
  // left out.
  bool release(const Edit* first);
  // Notes an edit in front of the held ones, as if nothing were held: it
  // must begin at or after released_end() and end before the first held
  // edit begins.
  bool add_released(const Edit& edit) {
    const bool was_holding = holding_;
    holding_ = false;
    const bool ok = add(edit);
    holding_ = was_holding;
    return ok;
  }
  // Where the last edit noted outside the holding area ends; 0 when none.
  long long released_end() const noexcept { return last_end_; }
  // Where the last edit noted (held ones included) ends; 0 when none.
  long long last_end() const noexcept { return holding_ && held_last_end_ >= 0 ? held_last_end_ : last_end_; }

  // Where the blank line that ends the header of the message as it arrived
  // stands; -1 when it has none.
  void note_input_header_end(long long offset) noexcept { input_header_end_ = offset; }
  long long input_header_end() const noexcept { return input_header_end_; }

  bool ok() const noexcept { return !failed_; }
  std::size_t size() const noexcept { return count_; }

  // Reading, in order, from the first edit. next() returns false after the
  // last one or when the spill file cannot be read (then ok() is false).
  // The text of an edit stays valid until the next call.
  void rewind() const noexcept;
  bool next(Edit& edit) const;
  // Where reading stands, and going back there (to read the same edits again).
  long long read_mark() const noexcept { return read_at_; }
  void read_from(long long mark) const noexcept {
    read_at_ = mark;
    read_buf_at_ = read_buf_len_ = 0;
  }

 private:
  static constexpr std::size_t kRecord = 24;  // offset, length, text size, kind, flag, padding
  static void put_record(std::vector<char>& to, const Edit& edit);
  bool spill();
  bool read_bytes(char* out, std::size_t n) const;
  // The record that `bytes` begin with, when all of it lies in the `available`
  // bytes: its size, with `edit` pointing into them; 0 otherwise.
  static std::size_t record_in_place(const char* bytes, std::size_t available, Edit& edit) noexcept;
  template <typename Forgotten>
  void forget_held(Forgotten forgotten) noexcept;

  SpillFile spill_;
  long long spilled_ = 0;  // bytes of records in the spill file
  std::vector<char> memory_;
  std::vector<char> held_;
  bool holding_ = false;
  long long last_end_ = 0;
  long long held_last_end_ = -1;
  std::size_t count_ = 0;
  long long input_header_end_ = -1;
  mutable bool failed_ = false;
  // Reading: a cursor over the notes, which reading leaves as they are.
  mutable long long read_at_ = 0;  // position in the spill file, then in memory_ (offset spilled_)
  mutable std::vector<char> read_buf_;
  mutable std::size_t read_buf_at_ = 0;
  mutable std::size_t read_buf_len_ = 0;
  mutable std::string text_;
  struct HeldAt {
    long long offset;
    long long length;
    std::size_t at;  // where its record begins in held_; npos for `first`
  };
  std::vector<HeldAt> order_;                    // release()'s sorting, kept for the next one
  bool inserts(const HeldAt& e) const noexcept;  // a replacement of nothing: it goes first at its offset
};

}  // namespace qm
