#include "config/stderr_event_log.h"

#include <cstdio>

namespace qm {

namespace {

// Event texts and names are byte texts that may hold any byte: written by
// length, never up to a terminator.
void put(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); }

}  // namespace

void StderrEventLog::event(std::string_view action, std::string_view text) {
  // Without a saved line nothing follows "in ", not even a line end: the
  // next diagnostic continues this line.
  put(action);
  put(" \"");
  put(text);
  put("\" in ");
  put(message_id_.view());
  if (next_) next_->event(action, text);
}

void StderrEventLog::not_acting(std::string_view reason, std::string_view name) {
  put("WARNING: Not acting on file - ");
  put(reason);
  put(": ");
  put(name);
  put("\n");
  if (next_) next_->not_acting(reason, name);
}

void StderrEventLog::quarantined(std::string_view name) {
  put("quarantine \"");
  put(name);
  put("\"\n");
  if (next_) next_->quarantined(name);
}

void StderrEventLog::quarantine_failed(std::string_view diagnostic) {
  // The diagnostic itself is written whatever the log (it is an error).
  if (next_) next_->quarantine_failed(diagnostic);
}

}  // namespace qm
