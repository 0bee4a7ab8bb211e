#include "util/maildir_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace qm {

namespace {

constexpr std::size_t kMaxHostBytes = 64;

// Written data is handed to the disk in runs of this size while the file
// grows, so the flush at the end waits only for the last run, not for the
// whole file.
constexpr long long kWritebackRun = 4 * 1024 * 1024;

void append_number(Text512& out, std::uint64_t value, int base = 10) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, base);
  (void)ec;  // 64 bits always fit
  out.append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// 64 bits from the kernel's generator; when it cannot give them (too early
// in boot, or no such call) the clock's nanoseconds and a counter stand in:
// the name is still refused by the exclusive create when another process
// holds it, and the caller tries again.
std::uint64_t random_bits() {
  std::uint64_t bits = 0;
  if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits)) return bits;
  static std::uint64_t counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^ static_cast<std::uint64_t>(now.tv_sec) ^ ++counter;
}

bool is_name_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The host name as a file name part: a '.' stays (it is the separator of
// domain labels and cannot start the part), every other byte that is not a
// letter, digit, '-' or '_' becomes "\ooo".
void append_host(Text512& out) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
    out.append("localhost");
    return;
  }
  std::size_t written = 0;
  for (const char* p = host; *p && written < kMaxHostBytes; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (is_name_byte(c) || c == '.') {
      out.append(std::string_view(p, 1));
      ++written;
    } else {
      const char escaped[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                               static_cast<char>('0' + (c & 7))};
      out.append(std::string_view(escaped, sizeof escaped));
      written += sizeof escaped;
    }
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Opens DIR/sub as a directory, never through a symlink; creates it with
// mode 0700 when it is missing (and then flushes DIR so it stays).
int open_subdir(int dir_fd, const char* sub) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir_fd, sub, kFlags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (::mkdirat(dir_fd, sub, 0700) != 0) {
    if (errno != EEXIST) return -1;  // EEXIST: another run made it first
  } else if (::fsync(dir_fd) != 0) {
    return -1;
  }
  return ::openat(dir_fd, sub, kFlags);
}

// Moves tmp/NAME to new/NAME unless new/NAME exists. A file system without
// the no-replace rename gets a hard link and an unlink, which refuses an
// existing name just as well.
bool move_no_replace(int from_dir, int to_dir, const char* name) {
  if (::renameat2(from_dir, name, to_dir, name, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(from_dir, name, to_dir, name, 0) != 0) return false;
  ::unlinkat(from_dir, name, 0);  // the file is stored; a leftover in tmp/ is only clutter
  return true;
}

}  // namespace

void make_unique_name(Text512& name) {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  name.clear();
  append_number(name, static_cast<std::uint64_t>(now.tv_sec));
  name.append(".M");
  append_number(name, static_cast<std::uint64_t>(now.tv_usec));
  name.append("P");
  append_number(name, static_cast<std::uint64_t>(::getpid()));
  name.append("R");
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random_bits()));
  name.append(hex);
  name.append(".");
  append_host(name);
}

MaildirFile::~MaildirFile() {
  discard();
  close_all();
}

const char* MaildirFile::step_name(Step step) noexcept {
  switch (step) {
    case Step::none: return "none";
    case Step::open_dir: return "open";
    case Step::open_tmp: return "open";
    case Step::open_new: return "open";
    case Step::create: return "create";
    case Step::write: return "write";
    case Step::sync: return "sync";
    case Step::move: return "move into";
    case Step::sync_dir: return "sync";
  }
  return "none";
}

void MaildirFile::failed_path(Text512& path) const {
  path.clear();
  switch (step_) {
    case Step::none:
    case Step::open_dir: return;
    case Step::open_tmp: path.assign("tmp"); return;
    case Step::open_new:
    case Step::sync_dir: path.assign("new"); return;
    case Step::create:
    case Step::write:
    case Step::sync: path.assign("tmp/"); break;
    case Step::move: path.assign("new/"); break;
  }
  path.append(name_.view());
}

bool MaildirFile::fail(Step step) {
  step_ = step;
  errno_ = errno;
  return false;
}

void MaildirFile::close_all() {
  close_fd(fd_);
  close_fd(new_fd_);
  close_fd(tmp_fd_);
  close_fd(dir_fd_);
}

bool MaildirFile::create(const char* dir, std::string_view name) {
  discard();
  close_all();
  step_ = Step::none;
  errno_ = 0;
  name_.assign(name);
  if (name_.empty() || name_.size() != name.size() || name.find('/') != std::string_view::npos) {
    errno = EINVAL;
    return fail(Step::create);
  }
  dir_fd_ = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) return fail(Step::open_dir);
  tmp_fd_ = open_subdir(dir_fd_, "tmp");
  if (tmp_fd_ < 0) return fail(Step::open_tmp);
  new_fd_ = open_subdir(dir_fd_, "new");
  if (new_fd_ < 0) return fail(Step::open_new);
  fd_ = ::openat(tmp_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return fail(Step::create);
  created_ = true;
  written_ = queued_ = 0;
  return true;
}

bool MaildirFile::write(std::string_view bytes) {
  if (fd_ < 0) {
    errno = EBADF;
    return fail(Step::write);
  }
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Step::write);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    written_ += n;
  }
  if (written_ - queued_ >= kWritebackRun) {
    // Only a hint: starts the write-back without waiting; fsync still decides.
    ::sync_file_range(fd_, queued_, written_ - queued_, SYNC_FILE_RANGE_WRITE);
    queued_ = written_;
  }
  return true;
}

bool MaildirFile::commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return fail(Step::sync);
  }
  if (::fsync(fd_) != 0) return fail(Step::sync);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(Step::sync);
  if (!move_no_replace(tmp_fd_, new_fd_, name_.c_str())) return fail(Step::move);
  created_ = false;
  if (::fsync(new_fd_) != 0) return fail(Step::sync_dir);
  close_all();
  return true;
}

void MaildirFile::discard() {
  close_fd(fd_);
  if (created_ && tmp_fd_ >= 0) ::unlinkat(tmp_fd_, name_.c_str(), 0);
  created_ = false;
}

}  // namespace qm
