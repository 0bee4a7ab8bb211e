// The message as the filter left it, read without being written anywhere:
// the spool's bytes with the replacements of the delivery plan in place of
// the ranges they replace (no stamps). Positions are positions in that
// message. A range of the spool between two replacements is a gap; the
// last gaps read are remembered, so that a position read a short while ago
// can be told in spool terms and gone back to cheaply.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "core/delivery_plan.h"
#include "util/line_reader.h"

namespace qm {

class FilteredSpool final : public ByteSource {
 public:
  // `length`: the spool's length. A plan whose edits are out of order or
  // reach past it is an error when reading comes to them.
  FilteredSpool(int spool_fd, long long length, const DeliveryPlan& plan);

  long read(char* out, std::size_t n) override;
  long long tell() const override { return pos_; }
  bool seek(long long offset) override;

  // A gap of the spool, as the filtered message holds it.
  struct Gap {
    long long number = 0;  // the how-manieth gap (0: the one the message begins with)
    long long at = 0;      // where it begins in the filtered message
    long long from = 0;    // ... and in the spool
    long long to = 0;      // where it ends in the spool: where the next replacement begins
    bool last = false;     // no replacement follows: it runs to the spool's end
    long long mark = 0;    // the plan's reading mark before the replacement behind it
  };
  // The gap among those remembered that holds the byte at `offset` of the
  // filtered message; null when it is a byte of a replacement or not
  // remembered any more.
  const Gap* gap_of(long long offset) const noexcept;
  // Keeps in mind where `offset` (a position read a short while ago) can
  // be read from, until the next pin: going back there stays cheap however
  // far reading goes on.
  void pin(long long offset) noexcept;

 private:
  static constexpr std::size_t kRemembered = 32;
  // Enters gap `number` beginning at `at` here and `from` in the spool,
  // with the plan read up to the replacement that ends it.
  bool enter_gap(long long number, long long at, long long from);
  // The current gap's text: the replacement behind it.
  long long text_at() const noexcept { return gap_.at + (gap_.to - gap_.from); }

  int spool_fd_;
  long long length_;
  const DeliveryPlan& plan_;
  bool failed_ = false;
  long long pos_ = 0;
  Gap gap_;                 // the gap being read, or the last one before the replacement being read
  long long edit_end_ = 0;  // where the replacement behind it ends in the spool
  std::string text_;        // ... and its text
  // The remembered gaps, in order, the last is gap_: a ring of the last
  // kRemembered from seen_first_.
  std::array<Gap, kRemembered> seen_{};
  Gap pinned_;
  std::size_t seen_first_ = 0;
  std::size_t seen_count_ = 0;
  const Gap& seen(std::size_t i) const noexcept { return seen_[(seen_first_ + i) % kRemembered]; }
};

}  // namespace qm
