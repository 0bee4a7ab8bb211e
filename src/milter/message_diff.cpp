/*
 * Reads a message header from a descriptor into fields and their byte offsets, parses header text
 * already in memory, compares two bodies, and streams a body with CR LF line ends. Both header
 * readers pass whole lines to one HeaderParser, so they agree on what is a field, a continuation
 * or malformed. File reads go through read_full at explicit offsets, so the descriptor's own
 * position neither matters nor moves. The loops take a count below the size asked for as the end
 * of the file.
 */
#include "milter/message_diff.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace qm {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// Reads up to `size` bytes at `offset`, fewer only at the end of the file;
// -1 on a read error.
ssize_t read_full(int fd, char* buf, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, buf + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Takes the header lines one by one (each with its LF, except a last line
// at the end of the file) and builds the fields; `blank` tells that the line
// was the blank line that ends the header.
class HeaderParser {
 public:
  explicit HeaderParser(MessageHeader& header) : header_(header) {}

  // The line must not be empty, since its first and last bytes are read unchecked. The value keeps
  // everything after the colon, leading blank included: "Subject: hi" gives the name "Subject" and
  // the value " hi".
  HeaderRead take(std::string_view line, bool& blank) {
    blank = false;
    if (line[0] == '\n' || line[0] == '\r') {
      // Only a bare LF ends the header; a line that begins with CR is malformed, even CR LF alone.
      if (line != "\n") return HeaderRead::malformed;
      blank = true;
      return HeaderRead::ok;
    }
    if (line.back() == '\n') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return HeaderRead::malformed;
    if (line[0] == ' ' || line[0] == '\t') {
      if (header_.fields.empty()) return HeaderRead::malformed;
      std::string& value = header_.fields.back().value;
      // The fold is kept as LF plus the continuation's own blank, so different folding makes a
      // different value.
      value += '\n';
      value += line;
      return HeaderRead::ok;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return HeaderRead::malformed;
    header_.fields.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
    return HeaderRead::ok;
  }

 private:
  MessageHeader& header_;
};

}  // namespace

HeaderRead read_header(int fd, MessageHeader& header, std::size_t limit, std::size_t field_limit) {
  header.fields.clear();
  header.starts.clear();
  header.fields_end = 0;
  header.body_offset = 0;
  HeaderParser parser(header);
  auto block = std::make_unique_for_overwrite<char[]>(kBlock);
  std::string line;
  off_t offset = 0;      // of the next block
  off_t line_start = 0;  // of the line being gathered
  std::size_t total = 0;
  bool blank = false;
  for (;;) {
    const ssize_t n = read_full(fd, block.get(), kBlock, offset);
    if (n < 0) return HeaderRead::unreadable;
    std::string_view bytes(block.get(), static_cast<std::size_t>(n));
    offset += n;
    while (!bytes.empty()) {
      const std::size_t lf = bytes.find('\n');
      const std::size_t take = lf == std::string_view::npos ? bytes.size() : lf + 1;
      // Counted before the bytes are gathered, so a line without an LF cannot grow past the limit.
      // The blank line counts too, and a total equal to the limit passes.
      total += take;
      if (total > limit) return HeaderRead::too_large;
      line.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      // The unfinished line stays in `line`, and the next block continues it.
      if (lf == std::string_view::npos) break;
      const off_t this_line = line_start;
      line_start += static_cast<off_t>(line.size());
      const std::size_t before = header.fields.size();
      if (HeaderRead r = parser.take(line, blank); r != HeaderRead::ok) return r;
      if (header.fields.size() > field_limit) return HeaderRead::too_large;
      // Only a line that opens a field adds a start, which keeps `starts` parallel to `fields`.
      // For "A: 1\n b\nB: 2\n\n" the starts are 0 and 8, fields_end is 13 and body_offset is 14.
      if (header.fields.size() != before) header.starts.push_back(this_line);
      line.clear();
      if (blank) {
        header.fields_end = this_line;
        header.body_offset = line_start;
        return HeaderRead::ok;
      }
    }
    if (static_cast<std::size_t>(n) < kBlock) break;
  }
  if (!line.empty()) {
    const off_t this_line = line_start;
    const std::size_t before = header.fields.size();
    line_start += static_cast<off_t>(line.size());
    if (HeaderRead r = parser.take(line, blank); r != HeaderRead::ok) return r;
    if (header.fields.size() != before) header.starts.push_back(this_line);
  }
  // No blank line was met: the header takes the whole file, and the body is empty at its end.
  header.fields_end = line_start;
  header.body_offset = line_start;
  return HeaderRead::ok;
}

// Whatever `fields` held is dropped and only its storage reused. On malformed input the fields
// parsed before the bad line are still handed back; empty input is ok and gives none.
HeaderRead parse_fields(std::string_view lines, std::vector<HeaderField>& fields) {
  MessageHeader header;
  header.fields = std::move(fields);
  header.fields.clear();
  HeaderParser parser(header);
  bool blank = false;
  HeaderRead result = HeaderRead::ok;
  while (!lines.empty() && result == HeaderRead::ok) {
    const std::size_t lf = lines.find('\n');
    if (lf == std::string_view::npos) {
      result = HeaderRead::malformed;  // a line would run into what follows
      break;
    }
    result = parser.take(lines.substr(0, lf + 1), blank);
    if (blank) result = HeaderRead::malformed;
    lines.remove_prefix(lf + 1);
  }
  fields = std::move(header.fields);
  return result;
}

std::optional<bool> same_body(int a, off_t a_offset, int b, off_t b_offset) {
  auto buf_a = std::make_unique_for_overwrite<char[]>(kBlock);
  auto buf_b = std::make_unique_for_overwrite<char[]>(kBlock);
  for (;;) {
    const ssize_t na = read_full(a, buf_a.get(), kBlock, a_offset);
    const ssize_t nb = read_full(b, buf_b.get(), kBlock, b_offset);
    if (na < 0 || nb < 0) return std::nullopt;
    // The counts are compared first, so memcmp covers only bytes read on both sides. Unequal
    // counts mean that one body ends sooner.
    if (na != nb || std::memcmp(buf_a.get(), buf_b.get(), static_cast<std::size_t>(na)) != 0) return false;
    if (static_cast<std::size_t>(na) < kBlock) return true;
    a_offset += na;
    b_offset += nb;
  }
}

bool copy_body_crlf(int fd, off_t offset, const BodySink& sink, std::size_t piece_size) {
  // At least 2, so that read_size is at least 1; a read size of 0 would never meet the end test
  // below.
  piece_size = std::max<std::size_t>(piece_size, 2);
  // A piece size of 5 reads 2 bytes at a time, and two LFs then fill 4 bytes of `out`.
  const std::size_t read_size = piece_size / 2;  // each byte becomes at most two
  auto in = std::make_unique_for_overwrite<char[]>(read_size);
  auto out = std::make_unique_for_overwrite<char[]>(piece_size);
  for (;;) {
    const ssize_t n = read_full(fd, in.get(), read_size, offset);
    if (n < 0) return false;
    // Runs between LFs are copied whole.
    std::size_t used = 0;
    const char* at = in.get();
    const char* const end = at + n;
    while (at < end) {
      const auto* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* stop = lf ? lf : end;
      std::memcpy(out.get() + used, at, static_cast<std::size_t>(stop - at));
      used += static_cast<std::size_t>(stop - at);
      if (!lf) break;
      out[used++] = '\r';
      out[used++] = '\n';
      at = lf + 1;
    }
    // The buffer is reused for the next piece, so the sink must finish with the bytes before it
    // returns. A refusal by the sink returns false just as a read error does, and an empty body
    // never calls it.
    if (used != 0 && !sink(out.get(), used)) return false;
    if (static_cast<std::size_t>(n) < read_size) return true;
    offset += n;
  }
}

}  // namespace qm
