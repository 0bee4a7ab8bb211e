#include "milter/message_diff.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "util/strings.h"

namespace qm {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

// How far the walk looks ahead for a field met again after others were
// removed or inserted. Beyond it a difference is taken as a change, which
// still gives a correct (if longer) list of operations.
constexpr std::size_t kLookahead = 64;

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

  HeaderRead take(std::string_view line, bool& blank) {
    blank = false;
    if (line[0] == '\n' || line[0] == '\r') {
      if (line != "\n") return HeaderRead::malformed;
      blank = true;
      return HeaderRead::ok;
    }
    if (line.back() == '\n') line.remove_suffix(1);
    if (line.find('\0') != std::string_view::npos) return HeaderRead::malformed;
    if (line[0] == ' ' || line[0] == '\t') {
      if (header_.fields.empty()) return HeaderRead::malformed;
      std::string& value = header_.fields.back().value;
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

std::string folded_name(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = ascii_lower(c);
  return key;
}

std::size_t field_hash(const HeaderField& f) {
  const std::size_t h = std::hash<std::string_view>{}(f.name);
  return h ^ (std::hash<std::string_view>{}(f.value) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Builds the operations while walking both lists. The header as the mail
// system holds it at any moment is the output fields emitted so far
// followed by the input fields not yet walked, so a field's occurrence
// number is one more than the fields of its name already emitted.
class OpWriter {
 public:
  OpWriter(std::size_t in_size, std::vector<HeaderOp>& ops) : in_size_(in_size), ops_(ops) {}

  void keep(const HeaderField& f) {
    ++seen_[folded_name(f.name)];
    ++emitted_;
  }
  void remove(const HeaderField& f, std::size_t& i) {
    ops_.push_back({HeaderOp::Kind::remove, f.name, occurrence(f.name), {}});
    ++i;
  }
  void insert(const HeaderField& f, std::size_t i) {
    if (i == in_size_)
      ops_.push_back({HeaderOp::Kind::add, f.name, 0, f.value});
    else
      ops_.push_back({HeaderOp::Kind::insert, f.name, static_cast<int>(emitted_), f.value});
    keep(f);
  }
  void change(const HeaderField& from, const HeaderField& to, std::size_t& i) {
    if (from.name != to.name) {
      remove(from, i);
      insert(to, i);
      return;
    }
    ops_.push_back({HeaderOp::Kind::change, to.name, occurrence(to.name), to.value});
    keep(to);
    ++i;
  }

 private:
  int occurrence(const std::string& name) {
    auto it = seen_.find(folded_name(name));
    return (it == seen_.end() ? 0 : it->second) + 1;
  }

  std::size_t in_size_;
  std::vector<HeaderOp>& ops_;
  std::unordered_map<std::string, int> seen_;
  std::size_t emitted_ = 0;
};

}  // namespace

HeaderRead read_header(int fd, MessageHeader& header, std::size_t limit, std::size_t field_limit) {
  header.fields.clear();
  header.body_offset = 0;
  HeaderParser parser(header);
  auto block = std::make_unique<char[]>(kBlock);
  std::string line;
  off_t offset = 0;       // of the next block
  off_t line_start = 0;   // of the line being gathered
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
      total += take;
      if (total > limit) return HeaderRead::too_large;
      line.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (lf == std::string_view::npos) break;
      line_start += static_cast<off_t>(line.size());
      if (HeaderRead r = parser.take(line, blank); r != HeaderRead::ok) return r;
      if (header.fields.size() > field_limit) return HeaderRead::too_large;
      line.clear();
      if (blank) {
        header.body_offset = line_start;
        return HeaderRead::ok;
      }
    }
    if (static_cast<std::size_t>(n) < kBlock) break;
  }
  if (!line.empty()) {
    line_start += static_cast<off_t>(line.size());
    if (HeaderRead r = parser.take(line, blank); r != HeaderRead::ok) return r;
  }
  header.body_offset = line_start;
  return HeaderRead::ok;
}

std::vector<HeaderOp> diff_header(const std::vector<HeaderField>& in, const std::vector<HeaderField>& out) {
  std::vector<std::size_t> in_hash(in.size()), out_hash(out.size());
  std::transform(in.begin(), in.end(), in_hash.begin(), field_hash);
  std::transform(out.begin(), out.end(), out_hash.begin(), field_hash);
  auto same = [&](std::size_t i, std::size_t j) { return in_hash[i] == out_hash[j] && in[i] == out[j]; };

  std::vector<HeaderOp> ops;
  OpWriter w(in.size(), ops);
  std::size_t i = 0, j = 0;
  while (i < in.size() || j < out.size()) {
    if (i < in.size() && j < out.size() && same(i, j)) {
      w.keep(out[j]);
      ++i, ++j;
    } else if (i == in.size()) {
      w.insert(out[j++], i);
    } else if (j == out.size()) {
      w.remove(in[i], i);
    } else {
      // The nearest place where the walk can meet equal fields again: after
      // removing input fields, or after inserting output fields.
      std::size_t removals = 0, insertions = 0;
      for (std::size_t d = 1; d <= kLookahead && i + d < in.size(); ++d)
        if (same(i + d, j)) {
          removals = d;
          break;
        }
      for (std::size_t d = 1; d <= kLookahead && j + d < out.size(); ++d)
        if (same(i, j + d)) {
          insertions = d;
          break;
        }
      if (removals != 0 && (insertions == 0 || removals <= insertions)) {
        while (removals-- > 0) w.remove(in[i], i);
      } else if (insertions != 0) {
        while (insertions-- > 0) w.insert(out[j++], i);
      } else {
        w.change(in[i], out[j], i);
        ++j;
      }
    }
  }
  return ops;
}

std::optional<bool> same_body(int a, off_t a_offset, int b, off_t b_offset) {
  auto buf_a = std::make_unique<char[]>(kBlock);
  auto buf_b = std::make_unique<char[]>(kBlock);
  for (;;) {
    const ssize_t na = read_full(a, buf_a.get(), kBlock, a_offset);
    const ssize_t nb = read_full(b, buf_b.get(), kBlock, b_offset);
    if (na < 0 || nb < 0) return std::nullopt;
    if (na != nb || std::memcmp(buf_a.get(), buf_b.get(), static_cast<std::size_t>(na)) != 0) return false;
    if (static_cast<std::size_t>(na) < kBlock) return true;
    a_offset += na;
    b_offset += nb;
  }
}

bool copy_body_crlf(int fd, off_t offset, const BodySink& sink, std::size_t piece_size) {
  piece_size = std::max<std::size_t>(piece_size, 2);
  const std::size_t read_size = piece_size / 2;  // each byte becomes at most two
  auto in = std::make_unique<char[]>(read_size);
  auto out = std::make_unique<char[]>(piece_size);
  for (;;) {
    const ssize_t n = read_full(fd, in.get(), read_size, offset);
    if (n < 0) return false;
    std::size_t used = 0;
    for (ssize_t k = 0; k < n; ++k) {
      if (in[static_cast<std::size_t>(k)] == '\n') out[used++] = '\r';
      out[used++] = in[static_cast<std::size_t>(k)];
    }
    if (used != 0 && !sink(out.get(), used)) return false;
    if (static_cast<std::size_t>(n) < read_size) return true;
    offset += n;
  }
}

}  // namespace qm
