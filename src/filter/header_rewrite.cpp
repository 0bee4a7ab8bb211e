// The fields of a header are read back from the spool in lines and written
// over themselves, never ahead of what has been read: a field is written as
// it comes and taken back once its last line shows it is not to stay.
#include "filter/header_rewrite.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "mime/strict_header.h"

namespace qm {

namespace {

class FieldKeeper {
 public:
  FieldKeeper(Writer& spool, bool message_header) : spool_(spool) { judge_.reset(message_header); }

  bool piece(std::string_view p, bool line_start) {
    if (judge_.take(p, line_start)) drop_unless_kept();
    if (line_start && (first_ || (p[0] != ' ' && p[0] != '\t'))) field_start_ = spool_.tell();
    first_ = false;
    open_line_ = p.back() != '\n' && p.back() != '\r';
    return spool_.write(p);
  }

  // A field kept at the end of the input without its line end gets one,
  // so the fields written after it stand on lines of their own.
  bool finish() {
    if (judge_.finish()) drop_unless_kept();
    return open_line_ ? spool_.write('\n') : spool_.ok();
  }

 private:
  void drop_unless_kept() {
    const FieldVerdict v = judge_.last_field();
    if (v.sound && v.kind == StrictField::other) return;
    spool_.rewrite_from(field_start_);
    open_line_ = false;
  }

  Writer& spool_;
  StrictHeader judge_;
  long long field_start_ = 0;
  bool first_ = true;
  bool open_line_ = false;  // the last byte kept ends no line
};

// Where the first line of `bytes` ends (past its LF, CR LF or lone CR), or
// npos when it does not end inside them. A CR that is the last byte may be
// the first half of a CR LF and is left for the next read.
std::size_t line_end(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') return i + 1;
    if (bytes[i] == '\r') {
      if (i + 1 == bytes.size()) return std::string_view::npos;
      return bytes[i + 1] == '\n' ? i + 2 : i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool keep_sound_fields(Writer& spool, long long start, bool message_header) {
  if (!spool.flush()) return false;
  const long long end = spool.tell();
  if (end < start || !spool.rewrite_from(start)) return false;
  FieldKeeper keeper(spool, message_header);
  std::array<char, 4096> buf;
  std::size_t have = 0;
  long long read_at = start;
  bool line_start = true;
  for (;;) {
    const bool eof = read_at >= end;
    if (!eof && have < buf.size()) {
      const std::size_t want = std::min(buf.size() - have, static_cast<std::size_t>(end - read_at));
      ssize_t got = ::pread(spool.fd(), buf.data() + have, want, static_cast<off_t>(read_at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
      read_at += got;
    }
    const bool all_read = read_at >= end;
    std::size_t pos = 0;
    while (pos < have) {
      const std::string_view rest(buf.data() + pos, have - pos);
      std::size_t len = line_end(rest);
      if (len == std::string_view::npos) {
        if (all_read) {
          len = rest.size();
        } else if (pos == 0 && have == buf.size()) {
          // A line longer than the buffer goes in pieces; a CR at the cut
          // waits for the byte after it.
          len = rest.back() == '\r' ? rest.size() - 1 : rest.size();
        } else {
          break;
        }
      }
      const std::string_view p = rest.substr(0, len);
      if (!keeper.piece(p, line_start)) return false;
      line_start = p.back() == '\n' || p.back() == '\r';
      pos += len;
    }
    if (pos > 0 && pos < have) std::copy(buf.begin() + static_cast<std::ptrdiff_t>(pos), buf.begin() + static_cast<std::ptrdiff_t>(have), buf.begin());
    have -= pos;
    if (all_read && have == 0) break;
  }
  return keeper.finish();
}

}  // namespace qm
