#include "engine/engine.h"

#include "delivery/delivery_pass.h"
#include "engine/message_summary.h"
#include "engine/quarantine.h"
#include "filter/filter_pass.h"

namespace qm {

const char* outcome_name(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::delivered: return "delivered";
    case Outcome::filtered: return "filtered";
    case Outcome::killed: return "killed";
    case Outcome::failed: return "failed";
  }
  return "failed";
}

namespace {

// Hands every block to both tees, the first one first; either may be null.
class BothTees final : public ReadTee {
 public:
  BothTees(ReadTee* first, ReadTee* second) : first_(first), second_(second) {}
  void copy(std::string_view block) override {
    if (first_) first_->copy(block);
    if (second_) second_->copy(block);
  }
  ReadTee* one() { return first_ && second_ ? this : first_ ? first_ : second_; }

 private:
  ReadTee* first_;
  ReadTee* second_;
};

Outcome filter_and_deliver(RunState& run, int input_fd, int spool_fd, MessageOutput& output, ReadTee* spool_watch) {
  run.counters = RunCounters{};
  run.message_id.clear();
  run.killed = false;
  run.quarantine_name.clear();
  run.input_fd = input_fd;

  Quarantine quarantine(run.settings);
  BothTees tees(spool_watch, quarantine.tee());
  if (filter_pass(run, spool_fd, tees.one()) != PassResult::done) return Outcome::failed;
  // The original is stored before anything is delivered or the kill is
  // reported; a message that lost nothing leaves no file behind.
  if (quarantine.active()) {
    if (Quarantine::needed(run)) {
      if (run.killed) quarantine.copy_rest(input_fd);
      if (!quarantine.store(run)) return Outcome::failed;
    } else {
      quarantine.discard();
    }
  }
  if (run.killed) return Outcome::killed;

  const int out_fd = output.open();
  if (out_fd < 0) return Outcome::failed;
  const bool written = deliver_spool(run, spool_fd, out_fd);
  if (!output.close(written) || !written) return Outcome::failed;
  return run.counters.filtered_count == 0 ? Outcome::delivered : Outcome::filtered;
}

}  // namespace

Outcome filter_message(RunState& run, int input_fd, int spool_fd, MessageOutput& output, ReadTee* spool_watch) {
  EventLog* const front = run.log;
  if (!front) return filter_and_deliver(run, input_fd, spool_fd, output, spool_watch);
  // The events go through the recorder, which keeps what the summary needs.
  SummaryRecorder recorder(*front);
  struct Restore {
    RunState& run;
    EventLog* log;
    ~Restore() { run.log = log; }
  } restore{run, front};
  run.log = &recorder;
  const Outcome outcome = filter_and_deliver(run, input_fd, spool_fd, output, spool_watch);
  front->message_done(recorder.summary(run, outcome_name(outcome)));
  return outcome;
}

}  // namespace qm
