/*
 * Decodes the opening bytes of a body as its pieces arrive and settles whether they start with M
 * Z. start() sets up one or two readings; feed() passes each piece to the readings still
 * undecided, and each decodes it by its own encoding and hands the bytes to put(), which judges
 * them by position. Half-read groups and escapes stay in the reading between calls, so pieces must
 * come in order, with a start() before each new body. After a final verdict, feed() answers
 * undecided until the next start().
 */
#include "filter/executable_probe.h"

#include <array>
#include <cstdint>

#include "util/codecs.h"
#include "util/strings.h"

namespace qm {

namespace {

// Index of a base64 character in the alphabet, -1 for any other byte.
constexpr std::array<std::int8_t, 256> kBase64Index = [] {
  std::array<std::int8_t, 256> t{};
  // Zero would not do as the filler, since it is the index of 'A'; feed_base64() also relies on
  // the sign.
  t.fill(-1);
  for (std::size_t i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (std::size_t i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  return t;
}();

int base64_index(char c) { return kBase64Index[static_cast<unsigned char>(c)]; }

// The mask brings every byte into 0 to 63: 'M' gives 45, while space and backtick both give 0.
int uu_value(char c) { return (static_cast<unsigned char>(c) - 0x20) & 0x3F; }

}  // namespace

void ExecutableProbe::start(BodyEncoding first, BodyEncoding last) noexcept {
  active_ = true;
  content_ = false;
  reading_[0] = Reading{};
  reading_[0].encoding_ = first;
  readings_ = 1;
  // With equal encodings the second reading keeps its old state, which feed() never looks at while
  // readings_ is 1.
  if (last != first) {
    reading_[1] = Reading{};
    reading_[1].encoding_ = last;
    readings_ = 2;
  }
}

void ExecutableProbe::Reading::put(std::uint8_t byte) noexcept {
  if (verdict_ != Verdict::undecided) return;
  ++count_;
  if (count_ == 1) {
    if (byte != 'M') verdict_ = Verdict::harmless;
  } else if (count_ == 2) {
    if (byte != 'Z') {
      verdict_ = Verdict::harmless;
    } else if (encoding_ == BodyEncoding::base64 || encoding_ == BodyEncoding::uuencode) {
      verdict_ = Verdict::executable;
    }
  } else if (byte == 0) {
    // Reached only after M Z in a raw or quoted-printable body. The NUL test comes before the
    // length limit, so a NUL as the 64th byte still counts.
    verdict_ = Verdict::executable;
  } else if (count_ >= kHeaderBytes) {
    verdict_ = Verdict::harmless;
  }
}

// White space, line breaks and any other byte outside the alphabet are
// stepped over, as lenient decoders do; a pad character ends the group.
void ExecutableProbe::Reading::feed_base64(std::string_view piece) noexcept {
  if (count_ == 0 && group_size_ == 0 && piece.size() >= 4) {
    // Most bodies open with four characters of the alphabet: their group
    // gives the first three bytes, and those decide.
    const int a = base64_index(piece[0]), b = base64_index(piece[1]), c = base64_index(piece[2]),
              d = base64_index(piece[3]);
    // A single -1 makes the OR negative, and the loop below then takes the piece. For "TVqQ" the
    // indexes 19, 21, 42 and 16 make 0x4D5A90, whose upper 16 bits are M Z.
    if ((a | b | c | d) >= 0) {
      const auto group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
      count_ = 3;
      verdict_ = (group >> 8) == ('M' << 8 | 'Z') ? Verdict::executable : Verdict::harmless;
      return;
    }
  }
  for (char c : piece) {
    if (verdict_ != Verdict::undecided) return;
    const int v = base64_index(c);
    if (v >= 0) {
      group_ = (group_ << 6) | static_cast<std::uint32_t>(v);
      if (++group_size_ == 4) {
        put(static_cast<std::uint8_t>(group_ >> 16));
        put(static_cast<std::uint8_t>(group_ >> 8));
        put(static_cast<std::uint8_t>(group_));
        group_ = 0;
        group_size_ = 0;
      }
    } else if (c == '=') {
      // Two characters hold 12 bits, so a shift by 4 leaves the first byte; three hold 18, so
      // shifts by 10 and 2 give two bytes.
      if (group_size_ >= 2) put(static_cast<std::uint8_t>(group_ >> (group_size_ == 2 ? 4 : 10)));
      if (group_size_ == 3) put(static_cast<std::uint8_t>(group_ >> 2));
      group_ = 0;
      group_size_ = 0;
    }
  }
}

void ExecutableProbe::Reading::feed_quoted_printable(std::string_view piece) noexcept {
  for (char c : piece) {
    if (verdict_ != Verdict::undecided) return;
    if (escape_ == 0) {
      if (c == '=') {
        escape_ = 1;
      } else {
        put(static_cast<std::uint8_t>(c));
      }
    } else if (escape_ == 1) {
      if (is_hex_digit(c)) {
        escape_digit_ = c;
        escape_ = 2;
      } else if (c == '\n') {
        escape_ = 0;  // a soft line break
      } else if (c != '\r') {
        // Not a valid escape: the '=' and what followed it count as literal bytes.
        put('=');
        put(static_cast<std::uint8_t>(c));
        escape_ = 0;
      }
    } else {
      if (is_hex_digit(c)) {
        const char two[2] = {escape_digit_, c};
        put(hex_pair_value(two));
      } else {
        put('=');
        put(static_cast<std::uint8_t>(escape_digit_));
        put(static_cast<std::uint8_t>(c));
      }
      escape_ = 0;
    }
  }
}

// Each line: a length byte, then groups of four characters for three bytes,
// of which the line gives as many as its length says.
void ExecutableProbe::Reading::feed_uuencode(std::string_view piece, bool line_start) noexcept {
  if (line_start) {
    // A group left incomplete by the previous line is discarded here; later pieces of the same
    // line skip this and carry on with its count.
    line_left_ = -1;
    group_ = 0;
    group_size_ = 0;
    if (is_blank_line(piece)) return;
    if (is_uu_end_line(piece)) {
      verdict_ = Verdict::harmless;
      return;
    }
  }
  for (char c : piece) {
    if (verdict_ != Verdict::undecided || c == '\r' || c == '\n') return;
    if (line_left_ < 0) {
      line_left_ = uu_value(c);
      if (line_left_ == 0) verdict_ = Verdict::harmless;  // the zero-length line that ends the data
      continue;
    }
    if (line_left_ == 0) return;
    group_ = (group_ << 6) | static_cast<std::uint32_t>(uu_value(c));
    if (++group_size_ == 4) {
      // Bytes past the line's stated length are padding and must not reach put(): with line_left_
      // at 1, a group gives only its first byte.
      for (int k = 0; k < 3 && line_left_ > 0; ++k, --line_left_) put(static_cast<std::uint8_t>(group_ >> (16 - 8 * k)));
      group_ = 0;
      group_size_ = 0;
    }
  }
}

void ExecutableProbe::Reading::feed(std::string_view piece, bool line_start) noexcept {
  switch (encoding_) {
    case BodyEncoding::base64: feed_base64(piece); break;
    case BodyEncoding::quoted_printable: feed_quoted_printable(piece); break;
    case BodyEncoding::uuencode: feed_uuencode(piece, line_start); break;
    case BodyEncoding::raw:
      for (char c : piece) {
        if (verdict_ != Verdict::undecided) break;
        put(static_cast<std::uint8_t>(c));
      }
      break;
  }
}

ExecutableProbe::Verdict ExecutableProbe::feed(std::string_view piece, bool line_start) noexcept {
  if (!active_) return Verdict::undecided;
  if (!content_) {
    if (line_start && is_blank_line(piece)) return Verdict::undecided;
    content_ = true;
  }
  Reading& first = reading_[0];
  if (readings_ == 1) {
    first.feed(piece, line_start);
    if (first.verdict_ != Verdict::undecided) active_ = false;
    return first.verdict_;
  }
  // A reading that is already decided gets no more input; the other may still need many pieces.
  if (first.verdict_ == Verdict::undecided) first.feed(piece, line_start);
  Verdict verdict = first.verdict_;
  if (verdict != Verdict::executable) {
    Reading& other = reading_[1];
    if (other.verdict_ == Verdict::undecided) other.feed(piece, line_start);
    // Executable under either reading; harmless only under both.
    if (other.verdict_ == Verdict::executable) {
      verdict = Verdict::executable;
    } else if (other.verdict_ == Verdict::undecided) {
      verdict = Verdict::undecided;
    }
  }
  if (verdict != Verdict::undecided) active_ = false;
  return verdict;
}

}  // namespace qm
