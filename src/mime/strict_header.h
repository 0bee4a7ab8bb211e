// The strict reading of one part header (or message header): every line
// from the first after the delimiter up to the blank line, read with one
// grammar that leaves a reader no room for repairs. Each line must belong to
// a field of a name of printable bytes and a colon; Content-Type,
// Content-Disposition and Content-Transfer-Encoding must each stand at most
// once and hold a value of tokens, '/' and ';'-separated parameters of
// `attribute=value` (RFC 2231 sections and extended values in their exact
// shape, quoted strings without backslashes, encoded words whole); no NUL,
// no lone CR, no line of blanks only, no line over 998 bytes. A header that
// passes is clean. Whether the letters "name" stand anywhere in it is told
// apart, since only such a header can hide a name from the filter.
// Fed piece by piece; fixed state, nothing allocated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mime/line_shape.h"
#include "util/fixed_text.h"

namespace qm {

// What a field is to the rewrite of a header.
enum class StrictField : std::uint8_t { other, content_type, disposition, transfer_encoding, location };

struct FieldVerdict {
  StrictField kind = StrictField::other;
  bool sound = true;  // the field is well formed
};

// A few bytes collected one at a time (a field or parameter name): at most
// N, the rest dropped.
template <std::size_t N>
class ByteRun {
 public:
  bool push(char c) noexcept {
    if (size_ == N) return false;
    bytes_[size_++] = c;
    return true;
  }
  // Appends as much as fits; false when not all of it did.
  bool append(std::string_view bytes) noexcept {
    const std::size_t k = bytes.size() < N - size_ ? bytes.size() : N - size_;
    if (k != 0) std::memcpy(bytes_.data() + size_, bytes.data(), k);
    size_ += k;
    return k == bytes.size();
  }
  void clear() noexcept { size_ = 0; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  char operator[](std::size_t i) const noexcept { return bytes_[i]; }
  std::string_view view() const noexcept { return {bytes_.data(), size_}; }

 private:
  std::array<char, N> bytes_{};
  std::size_t size_ = 0;
};

class StrictHeader {
 public:
  StrictHeader() noexcept { reset(false); }

  // A new header begins; a message header may open with an mbox "From " line.
  void reset(bool message_header) noexcept;

  // One piece of a header line, its line end included when it has one;
  // `line_start` tells whether it begins a line. The blank line that ends
  // the header is not given. Returns true when the piece begins a new field
  // (or a line that belongs to none) and so ends the one before it, whose
  // verdict last_field() then holds.
  bool take(std::string_view piece, bool line_start) noexcept;

  // The header ends: its last field is judged. Returns whether there was one
  // (last_field() holds its verdict).
  bool finish() noexcept;

  // Whether every field read so far is well formed and none of the three
  // fields stands twice. Final once finish() has run.
  bool clean() const noexcept { return clean_; }
  // Whether the letters "name" (any case) stand in the header, lines unfolded.
  bool names_something() const noexcept { return names_; }
  // The name of the first field refused, or what the line was when it had no name.
  std::string_view refused() const noexcept { return refused_.view(); }
  // The value of the one well-formed Content-Transfer-Encoding field, or
  // empty when there is none, it is refused, or it stands twice.
  std::string_view transfer_encoding() const noexcept;

  FieldVerdict last_field() const noexcept { return last_; }

  // The last path segment of the last Content-Location field (blanks,
  // quotes and angle brackets around it, and a query or fragment after it,
  // left out), at most 255 bytes; empty when there is none.
  std::string_view location_name() const noexcept;
  // Whether the Content-Type names a multipart or message type.
  bool container_type() const noexcept { return container_; }

  // The shape of `piece` when the last piece taken was it, a whole line of
  // the common kind (mime/line_shape.h), read from its shape; else null.
  const LineShape* shape_of(std::string_view piece) const noexcept {
    return shape_piece_.data() == piece.data() && shape_piece_.size() == piece.size() && !piece.empty() ? &shape_ : nullptr;
  }

 private:
  enum class Phase : std::uint8_t { none, field_name, value };
  // The states of a structured value (the three fields).
  enum class Value : std::uint8_t {
    before_type,
    type,
    slash,
    subtype,
    after_value,
    before_attr,
    attr,
    section_start,
    section_digits,
    section_ext,
    before_value,
    token_value,
    quoted,
    refused,
  };
  // The states of the encoded-word reading of a quoted value.
  enum class Word : std::uint8_t { gap, equals, charset, encoding, after_encoding, text, closing, word_end, not_words };

  struct Param {
    std::array<char, 64> name{};
    std::uint8_t length = 0;
    bool whole = false;          // written without sections
    std::uint32_t sections = 0;  // the section numbers seen, as bits
  };
  static constexpr std::size_t kMaxParams = 12;

  bool open_field(bool sound) noexcept;
  void end_field() noexcept;
  void refuse() noexcept;
  void note_name_byte(char c) noexcept;
  void field_name_byte(char c) noexcept;
  void value_byte(char c) noexcept;
  void blank_in_value() noexcept;
  bool value_may_end() const noexcept;
  void begin_param_value(std::string_view name) noexcept;
  void end_param_value() noexcept;
  void word_byte(char c) noexcept;
  // Where the reading of a structured value stands in the run p[0, m).
  struct Cursor {
    const char* p;
    std::size_t m;
    std::size_t k;
    Value v;
  };
  void refuse_at(Cursor& r) noexcept;
  void begin_value_at(Cursor& r) noexcept;
  void end_value_at(Cursor& r, Value next) noexcept;
  void before_type_run(Cursor& r, StrictField kind) noexcept;
  void type_run(Cursor& r) noexcept;
  void subtype_run(Cursor& r, StrictField kind) noexcept;
  void after_value_run(Cursor& r, StrictField kind) noexcept;
  void before_attr_run(Cursor& r) noexcept;
  void attr_run(Cursor& r) noexcept;
  void section_byte(Cursor& r) noexcept;
  void before_value_byte(Cursor& r) noexcept;
  void extended_run(Cursor& r) noexcept;
  void token_value_run(Cursor& r) noexcept;
  void quoted_run(Cursor& r) noexcept;
  void read_structured(const char* p, std::size_t m) noexcept;
  void read_run(std::string_view run) noexcept;
  void take_shape(std::string_view line) noexcept;
  bool begin_line(std::string_view piece, bool& ended) noexcept;
  std::size_t letter_run(const char* p, std::size_t i, std::size_t n, std::uint8_t& letters) noexcept;
  void end_line(std::string_view piece, std::size_t i, bool line_end) noexcept;

  // The whole header.
  bool message_header_ = false;
  bool first_line_ = true;
  bool mbox_line_ = false;  // the field being read opens a message header, where "From " may stand
  bool clean_ = true;
  bool names_ = false;
  std::uint8_t letters_ = 0;              // how many letters of "name" the bytes just read end with
  std::array<std::uint8_t, 3> counts_{};  // Content-Type, -Disposition, -Transfer-Encoding fields seen
  bool te_sound_ = false;
  ByteRun<64> te_;
  FixedText<65> refused_;
  ByteRun<255> location_;
  bool container_ = false;
  ByteRun<16> type_;  // the media type's first token, as far as it fits
  FieldVerdict last_;

  // The current field.
  bool field_open_ = false;
  FieldVerdict field_;
  Phase phase_ = Phase::none;
  ByteRun<64> field_name_;
  bool name_too_long_ = false;
  std::size_t line_length_ = 0;
  bool line_has_text_ = false;  // a continuation line holds more than blanks
  bool continuation_ = false;   // the line being read continues a field
  bool fold_blanks_ = false;    // still in the leading blanks of a continuation line
  Value value_ = Value::before_type;
  // The parameter being read.
  ByteRun<64> attr_;
  int section_ = -1;  // -1 for none
  bool leading_zero_ = false;
  bool extended_ = false;
  int apostrophes_ = 0;
  int percent_ = 0;  // hex digits still owed to a '%'
  Word word_ = Word::gap;
  bool word_base64_ = false;
  std::size_t word_part_ = 0;  // bytes of the charset or the text read
  bool marker_ = false;        // "=?" or "?=" stands in the value
  char previous_ = 0;
  std::array<Param, kMaxParams> params_{};
  std::size_t param_count_ = 0;

  // The last line read from its shape.
  LineShape shape_;
  std::string_view shape_piece_;
};

}  // namespace qm
