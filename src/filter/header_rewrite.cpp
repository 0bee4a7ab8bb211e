// The header is read back in 4 KiB pieces cut at line ends (a longer line
// goes in several), through a strict reading of its own.
#include "filter/header_rewrite.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

namespace qm {

namespace {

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

bool find_dropped_fields(int fd, long long start, long long end, bool message_header, DroppedFields& out) {
  StrictHeader judge;
  judge.reset(message_header);
  std::array<char, 4096> buf;
  std::size_t have = 0;
  long long read_at = start;
  long long piece_at = start;     // spool offset of buf[0]
  long long field_start = start;  // where the field being read began
  bool line_start = true;
  bool first = true;
  for (;;) {
    if (read_at < end && have < buf.size()) {
      const std::size_t want = std::min(buf.size() - have, static_cast<std::size_t>(end - read_at));
      const ssize_t got = ::pread(fd, buf.data() + have, want, static_cast<off_t>(read_at));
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
          // A CR at the cut waits for the byte after it.
          len = rest.back() == '\r' ? rest.size() - 1 : rest.size();
        } else {
          break;
        }
      }
      const std::string_view p = rest.substr(0, len);
      const long long at = piece_at + static_cast<long long>(pos);
      if (judge.take(p, line_start) && field_goes(judge.last_field()) && !out.drop(field_start, at)) return false;
      if (line_start && (first || (p[0] != ' ' && p[0] != '\t'))) field_start = at;
      first = false;
      line_start = p.back() == '\n' || p.back() == '\r';
      pos += len;
    }
    if (pos > 0 && pos < have)
      std::copy(buf.begin() + static_cast<std::ptrdiff_t>(pos), buf.begin() + static_cast<std::ptrdiff_t>(have),
                buf.begin());
    have -= pos;
    piece_at += static_cast<long long>(pos);
    if (all_read && have == 0) break;
  }
  return !judge.finish() || !field_goes(judge.last_field()) || out.drop(field_start, end);
}

}  // namespace qm
