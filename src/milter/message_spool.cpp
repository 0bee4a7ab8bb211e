/*
 * Copies message bytes through one buffer into a descriptor, turning CR LF into LF in the body
 * only. The adders rely on put, which calls flush whenever the buffer is full and more bytes come.
 * The first failure is kept and makes later calls return false, so a caller may check late.
 * Callers add fields, end the header, add body pieces, then call finish, without which buffered
 * bytes never reach the file.
 */
#include "milter/message_spool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qm {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

bool valid_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set.
  if (name.empty() || name[0] == ' ' || name[0] == '\t' || name[0] == '\r') return false;
  return name.find_first_of(std::string_view(":\n\0", 3)) == std::string_view::npos;
}

}  // namespace

MessageSpool::MessageSpool(int fd) : fd_(fd), buf_(new char[kBufferSize]) {}

bool MessageSpool::fail(int error) {
  // A zero error becomes EIO, since ok() reads zero as success.
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  return false;
}

bool MessageSpool::flush() {
  std::size_t done = 0;
  while (done < used_) {
    const ssize_t n = ::write(fd_, buf_.get() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes fails too, otherwise the loop could spin forever.
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
  return true;
}

bool MessageSpool::put(std::string_view bytes) {
  if (error_ != 0) return false;
  while (!bytes.empty()) {
    if (used_ == kBufferSize && !flush()) return false;
    const std::size_t n = std::min(bytes.size(), kBufferSize - used_);
    std::memcpy(buf_.get() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
  return true;
}

bool MessageSpool::add_field(std::string_view name, std::string_view value, bool add_space) {
  if (error_ != 0) return false;
  if (!valid_name(name)) return fail(EINVAL);
  put(name);
  put(add_space ? ": " : ":");
  for (std::size_t lf; (lf = value.find('\n')) != std::string_view::npos;) {
    put(value.substr(0, lf + 1));
    value.remove_prefix(lf + 1);
    // "a\nb" is stored as "a\n b"; a value ending in LF gets a last line of one space.
    if (value.empty() || (value[0] != ' ' && value[0] != '\t')) put(' ');
  }
  put(value);
  return put('\n');
}

bool MessageSpool::end_header() { return put('\n'); }

bool MessageSpool::add_body(std::string_view chunk) {
  if (chunk.empty()) return ok();
  if (pending_cr_) {
    pending_cr_ = false;
    if (chunk[0] != '\n') put('\r');
  }
  for (std::size_t cr; (cr = chunk.find('\r')) != std::string_view::npos;) {
    put(chunk.substr(0, cr));
    chunk.remove_prefix(cr + 1);
    if (chunk.empty()) {
      // Pieces "a\r" and "\nb" give "a\nb"; "\r\r\n" gives "\r\n", as only a CR right before LF
      // goes.
      pending_cr_ = true;
      return ok();
    }
    if (chunk[0] != '\n') put('\r');
  }
  return put(chunk);
}

bool MessageSpool::finish() {
  if (pending_cr_) {
    pending_cr_ = false;
    put('\r');
  }
  if (error_ != 0 || !flush()) return false;
  if (::lseek(fd_, 0, SEEK_SET) != 0) return fail(errno);
  return true;
}

}  // namespace qm
