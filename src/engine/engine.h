// The engine: filters one message from an input into an output through the
// filter pass and the delivery pass, and says what became of it. It holds no
// process-wide state and never ends the process: both front ends (the
// command-line program and the milter) run it, each on its own records.
#pragma once

#include "core/run_state.h"

namespace qm {

// What became of one message.
enum class Outcome {
  delivered,  // written whole to the output; nothing was filtered
  filtered,   // written whole to the output, with filter events counted
  killed,     // absorbed: nothing was written, the output was never opened
  failed,     // failed for now: the input could not be read, the spool or the output failed
};

const char* outcome_name(Outcome outcome) noexcept;

// Where the filtered message goes. The engine opens it only when there is a
// message to deliver (never for a killed message or a failed filter pass),
// so a front end may start a command there.
class MessageOutput {
 public:
  virtual ~MessageOutput() = default;
  // The descriptor to write the message to, or -1 when the output cannot be
  // opened (the message then fails).
  virtual int open() = 0;
  // Ends the output. `complete` is false when the message was not written
  // whole: the output must not take what it got as the message. Returns
  // whether the output accepted the message.
  virtual bool close(bool complete) = 0;
};

// An output that is a descriptor already open (a file, standard output);
// close() leaves the descriptor open.
class DescriptorOutput final : public MessageOutput {
 public:
  explicit DescriptorOutput(int fd) : fd_(fd) {}
  int open() override { return fd_; }
  bool close(bool complete) override { return complete; }

 private:
  int fd_;
};

// Filters the message read from `input_fd` (to its end, unless it is
// killed) into `output`. `spool_fd` is an empty file the engine may write
// and read between the passes. `run` holds the settings with the defaults
// applied; its counters, Message-ID and kill mark are reset first and tell
// afterwards what happened.
Outcome filter_message(RunState& run, int input_fd, int spool_fd, MessageOutput& output);

}  // namespace qm
