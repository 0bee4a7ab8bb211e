// Formats the summary line of one message, key=value or JSON.
#include "config/summary_line.h"

namespace qm {

namespace {

// Longest escaped text of each kind, "..." included.
constexpr std::size_t kMaxQueueId = 64;
constexpr std::size_t kMaxMessageId = 250;
constexpr std::size_t kMaxQuarantine = 128;
constexpr std::size_t kMaxName = 120;
// Room kept at the end for the count of names left out and the closing brace.
constexpr std::size_t kTailRoom = 40;

constexpr char kHex[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence(std::string_view s) noexcept {
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  const unsigned b0 = at(0);
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xbf) { return at(i) >= lo && at(i) <= hi; };
  if (b0 >= 0xc2 && b0 <= 0xdf) return cont(1) ? 2 : 0;
  if (b0 == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if (b0 == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;  // no surrogates
  if (b0 >= 0xe1 && b0 <= 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (b0 == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xf1 && b0 <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b0 == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// The escaped form of the unit (one byte, or one UTF-8 sequence in JSON)
// at the start of `s`; `used` is its length in input bytes.
std::string escape_unit(std::string_view s, LogFormat format, std::size_t& used) {
  const char c = s[0];
  const auto u = static_cast<unsigned char>(c);
  used = 1;
  if (c == '"' || c == '\\') return {'\\', c};
  if (format == LogFormat::json) {
    if (c == '\n') return "\\n";
    if (c == '\r') return "\\r";
    if (c == '\t') return "\\t";
    if (u >= 0x80) {
      if (const std::size_t n = utf8_sequence(s)) {
        used = n;
        return std::string(s.substr(0, n));
      }
    }
    if (u < 0x20 || u >= 0x7f) return {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
    return {c};
  }
  if (u < 0x20 || u == 0x7f) return {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
  return {c};
}

// `text` in double quotes, escaped, at most `limit` bytes with the quotes;
// a text cut short ends in "...".
std::string quoted(std::string_view text, LogFormat format, std::size_t limit) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t used = 0;
    const std::string unit = escape_unit(text.substr(i), format, used);
    // Room for this unit, and for "..." and the quote should more follow.
    const bool last = i + used == text.size();
    if (out.size() + unit.size() + (last ? 1 : 4) > limit) {
      out += "...";
      break;
    }
    out += unit;
    i += used;
  }
  out += '"';
  return out;
}

class LineBuilder {
 public:
  explicit LineBuilder(LogFormat format) : format_(format) { line_ = format == LogFormat::json ? "{" : "summary:"; }

  // Starts the field `key`: a separator, the key and what joins it to its value.
  void key(std::string_view key) { line_ += start(key); }
  std::string start(std::string_view key) const {
    if (format_ == LogFormat::json) return std::string(line_.size() > 1 ? "," : "") + "\"" + std::string(key) + "\":";
    return " " + std::string(key) + "=";
  }
  void text(std::string_view key, std::string_view value, std::size_t limit) {
    this->key(key);
    line_ += quoted(value, format_, limit);
  }
  void word(std::string_view key, std::string_view value) {
    this->key(key);
    line_ += format_ == LogFormat::json ? quoted(value, format_, kMaxName) : std::string(value);
  }
  void number(std::string_view key, long long value) {
    this->key(key);
    line_ += std::to_string(value);
  }

  // The names of one action, as many as fit; the others are added to `left_out`.
  void names(const MessageSummary& s, std::string_view action, bool& full, std::size_t& left_out) {
    const bool json = format_ == LogFormat::json;
    std::size_t written = 0;
    for (const MessageSummary::Name& name : s.names) {
      if (name.action != action) continue;
      if (full) {
        ++left_out;
        continue;
      }
      const std::string value = quoted(name.text, format_, kMaxName);
      std::string piece;
      if (!json)
        piece = start(action) + value;
      else if (written == 0)
        piece = start(action) + "[" + value;
      else
        piece = "," + value;
      // JSON: room for the closing bracket too.
      if (line_.size() + piece.size() + (json ? 1 : 0) + kTailRoom > kMaxSummaryLine) {
        full = true;
        ++left_out;
        continue;
      }
      line_ += piece;
      ++written;
    }
    if (json && written > 0) line_ += ']';
  }

  std::string finish() {
    if (format_ == LogFormat::json) line_ += '}';
    return std::move(line_);
  }

 private:
  LogFormat format_;
  std::string line_;
};

}  // namespace

std::string format_summary(const MessageSummary& s, std::string_view queue_id, LogFormat format) {
  LineBuilder line(format);
  if (!queue_id.empty()) line.text("queue_id", queue_id, kMaxQueueId);
  if (!s.message_id.empty()) line.text("message_id", s.message_id, kMaxMessageId);
  line.word("outcome", s.outcome.empty() ? "failed" : s.outcome);
  line.number("filtered", s.counters.filtered_count);
  line.number("renamed", s.counters.renamed_count);
  line.number("deleted", s.counters.deleted_count);
  line.number("banned", s.counters.banned_count);
  line.number("exec", s.counters.exec_count);
  if (!s.quarantine.empty()) line.text("quarantine", s.quarantine, kMaxQuarantine);
  bool full = false;
  std::size_t left_out = s.names_left_out;
  line.names(s, "rename", full, left_out);
  line.names(s, "delete", full, left_out);
  if (left_out > 0) line.number("names_left_out", static_cast<long long>(left_out));
  return line.finish();
}

}  // namespace qm
