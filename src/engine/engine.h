// The engine: filters one message from an input into an output through the
// filter pass and the delivery pass, and says what became of it. It holds no
// process-wide state and never ends the process: both front ends (the
// command-line program and the milter) run it, each on its own records.
#pragma once

#include "core/run_state.h"
#include "util/line_reader.h"

namespace qm {

// What became of one message.
enum class Outcome {
  delivered,  // written whole to the output; nothing was filtered
  filtered,   // written whole to the output, with filter events counted
  killed,     // absorbed: nothing was written, the output was never opened
  failed,     // failed for now: the input could not be read, the spool, the output or the quarantine failed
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
// applied; its counters, Message-ID, kill mark and quarantine name are reset
// first and tell afterwards what happened.
//
// With quarantine_dir set, the input is copied into a file there as it is
// read; when the filter removes content (a deleted body, a kill) the file
// is stored under quarantine_dir/new/ before the message is delivered or the
// kill is reported (a killed message's input is then read to its end), its
// name goes into run.quarantine_name and the delivered message carries it
// in an X-QuillMoth-Quarantine field. When it cannot be stored the message
// fails. A front end should ignore SIGXFSZ, so that a file size limit shows
// as a failed write rather than ending the process.
//
// `spool_watch`, when not null, is told every block of input as it goes
// into the spool (a spool held in memory while it is small watches its
// growth so).
Outcome filter_message(RunState& run, int input_fd, int spool_fd, MessageOutput& output, ReadTee* spool_watch = nullptr);

}  // namespace qm
