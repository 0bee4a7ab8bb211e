// One file stored into a Maildir-style directory: written under DIR/tmp/ by a
// unique name, flushed to the disk, then moved into DIR/new/ by that name, so
// a reader of new/ only ever sees whole files. Every step is done on
// directory descriptors: no symlink planted as tmp/, as new/ or under the
// file's name is ever followed, and no existing file is ever overwritten.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/fixed_text.h"

namespace qm {

// A name no other process makes: seconds, microseconds, process id, 64
// random bits and the host name, as "SECS.MUSECSPpidRhex.host". Bytes of the
// host name other than letters, digits, '-' and '_' are written as "\ooo"
// (a '/' as \057, a ':' as \072); the host part is cut at 64 bytes.
void make_unique_name(Text512& name);

class MaildirFile {
 public:
  // What failed, for the diagnostic.
  enum class Step { none, open_dir, open_tmp, open_new, create, write, sync, move, sync_dir };

  MaildirFile() = default;
  ~MaildirFile();
  MaildirFile(const MaildirFile&) = delete;
  MaildirFile& operator=(const MaildirFile&) = delete;

  // Opens `dir` (which must exist), creates tmp/ and new/ in it with mode
  // 0700 when they are missing, and creates tmp/NAME with mode 0600. Fails
  // when tmp/NAME exists in any form (EEXIST: try another name).
  bool create(const char* dir, std::string_view name);
  // Appends the bytes, all of them, to the file.
  bool write(std::string_view bytes);
  // Flushes the file, moves it to new/NAME (never over an existing one) and
  // flushes new/. The file is then stored and no longer this object's.
  bool commit();
  // Removes the file from tmp/ (the destructor does it too); a file already
  // committed stays.
  void discard();

  bool is_open() const { return fd_ >= 0; }
  std::string_view name() const { return name_.view(); }
  Step failed_step() const { return step_; }
  int failed_errno() const { return errno_; }
  // The path the failed step worked on, relative to the directory: "tmp",
  // "new", "tmp/NAME", "new/NAME", or empty for the directory itself.
  void failed_path(Text512& path) const;

  static const char* step_name(Step step) noexcept;

 private:
  bool fail(Step step);
  void close_all();

  int dir_fd_ = -1;
  int tmp_fd_ = -1;
  int new_fd_ = -1;
  int fd_ = -1;
  bool created_ = false;   // tmp/NAME exists and is ours
  long long written_ = 0;  // bytes in the file
  long long queued_ = 0;   // bytes already handed to the disk's write-back
  Text512 name_;
  Step step_ = Step::none;
  int errno_ = 0;
};

}  // namespace qm
