// The quarantine of originals: while quarantine_dir is set, every message is
// copied as it is read into a new file there, and the file is kept when the
// filter removed content from the message (a body deleted for any reason,
// or the whole message killed). Otherwise the file is removed. A message
// whose original cannot be kept fails for now: nothing removed is lost.
#pragma once

#include <string_view>

#include "core/run_state.h"
#include "util/line_reader.h"
#include "util/maildir_file.h"

namespace qm {

class Quarantine final : public ReadTee {
 public:
  // Opens the file for one message when settings.quarantine_dir is set; a
  // failure here is only reported when the original is needed.
  explicit Quarantine(const Settings& settings);

  bool active() const { return active_; }
  // What the filter pass copies its input into; null when inactive.
  ReadTee* tee() { return active_ ? this : nullptr; }
  void copy(std::string_view block) override;

  // Whether the original of a message filtered so far must be kept.
  static bool needed(const RunState& run) { return run.killed || run.counters.deleted_count > 0; }

  // Reads what is left of the input into the file: a killed message stops
  // the filter pass early, and its original must be whole.
  void copy_rest(int input_fd);
  // Stores the file under new/ and puts its name into run.quarantine_name,
  // with the verbose line and the event log told. On any failure writes the
  // diagnostic to standard error, tells the event log and returns false.
  bool store(RunState& run);
  // Removes the file: the message lost nothing.
  void discard() { file_.discard(); }

 private:
  bool report_failure(const RunState& run, std::string_view what, int error) const;

  const char* dir_ = nullptr;
  bool active_ = false;
  bool ok_ = false;     // every byte read so far is in the file
  int read_errno_ = 0;  // the rest of the input could not be read
  MaildirFile file_;
};

}  // namespace qm
