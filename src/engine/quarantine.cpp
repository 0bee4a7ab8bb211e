/*
 * Copies a message into a quarantine file while it is being read, then commits that file on
 * request. The constructor creates the file, copy() takes each block as a tee, and copy_rest()
 * drains input left unread. Failures up to then only clear ok_; store() reports them, so it must
 * come last.
 */
#include "engine/quarantine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace qm {

namespace {

// A name taken between making it and the exclusive create belongs to
// another run; a few more tries with fresh names are plenty.
constexpr int kCreateAttempts = 8;

void put(std::string_view bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stderr); }

}  // namespace

Quarantine::Quarantine(const Settings& settings) {
  if (settings.quarantine_dir.empty()) return;
  dir_ = settings.quarantine_dir.c_str();
  active_ = true;
  Text512 name;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    make_unique_name(name);
    ok_ = file_.create(dir_, name.view());
    // Only a name that already exists earns another try. Eight such collisions leave ok_ false.
    if (ok_ || file_.failed_step() != MaildirFile::Step::create || file_.failed_errno() != EEXIST) return;
  }
}

void Quarantine::copy(std::string_view block) {
  // After one failed write nothing more is written, and store() will not commit a file with a gap.
  if (ok_) ok_ = file_.write(block);
}

void Quarantine::copy_rest(int input_fd) {
  if (!ok_) return;
  LineReader rest(input_fd);
  rest.tee_to(this);
  std::string_view block;
  LineReader::Status status;
  // The body is empty because the tee passes each block to copy().
  while ((status = rest.next_block(block)) == LineReader::Status::piece) {
  }
  if (status == LineReader::Status::error) {
    // A nonzero value tells store() that the input failed, not the file.
    read_errno_ = errno;
    ok_ = false;
  }
}

bool Quarantine::store(RunState& run) {
  if (read_errno_ != 0) return report_failure(run, "cannot read the rest of the message", read_errno_);
  if (!ok_ || !file_.commit()) {
    Text512 path;
    file_.failed_path(path);
    std::string what = std::string("cannot ") + MaildirFile::step_name(file_.failed_step()) + " " + dir_;
    if (!path.empty()) what += "/" + std::string(path.view());
    return report_failure(run, what, file_.failed_errno());
  }
  run.quarantine_name.assign(file_.name());
  if (run.log) run.log->quarantined(run.quarantine_name.view());
  return true;
}

bool Quarantine::report_failure(const RunState& run, std::string_view what, int error) const {
  std::string line = "Error storing original in quarantine: ";
  line += what;
  line += ": ";
  line += std::strerror(error);
  put(line);
  put("\n");
  if (run.log) run.log->quarantine_failed(line);
  return false;
}

}  // namespace qm
