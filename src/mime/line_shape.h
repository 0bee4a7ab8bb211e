// The shape of one part header line of the common kind: a Content-Type,
// Content-Disposition or Content-Transfer-Encoding field written whole on
// one line, its value of plain tokens and quoted strings, read in one pass
// driven by one byte-class table. The strict reading and the block parser
// both take what they need of such a line from its shape; a line of any
// other shape is read by each of them in full.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

// Which of the three fields the line opens.
enum class ShapeField : std::uint8_t { content_type, disposition, transfer_encoding };

// How the line ends, for a reading that goes on in a continuation line.
enum class ShapeEnd : std::uint8_t {
  token,      // right after a token (the value's or a parameter's)
  blank,      // after blanks, or after a quoted string
  semicolon,  // after a ';' (and perhaps blanks): a parameter may follow
};

// One parameter: where its name and value stand in the line (a quoted
// value without its quotes).
struct ShapeParam {
  std::uint16_t attr = 0;
  std::uint16_t attr_length = 0;
  std::uint16_t value = 0;
  std::uint16_t value_length = 0;
  bool quoted = false;
};

struct LineShape {
  static constexpr std::size_t kMaxLine = 400;   // longer lines are read in full
  static constexpr std::size_t kMaxParams = 12;  // as many as a clean field may hold
  static constexpr std::size_t kMaxAttr = 64;

  ShapeField field = ShapeField::content_type;
  std::uint16_t colon = 0;        // where the colon after the field name stands
  std::uint16_t type = 0;         // where the value's first token begins
  std::uint16_t type_length = 0;  // the first token (the media type before '/')
  std::uint16_t value_end = 0;    // where the value's tokens end (the subtype's end)
  std::uint16_t text_end = 0;     // where the line end (CR LF or LF) begins
  ShapeEnd end = ShapeEnd::token;
  std::uint8_t param_count = 0;
  std::array<ShapeParam, kMaxParams> params{};
  // Whether the letters "name" (any case) stand in the value's tokens (the
  // media type; looked for only where a parameter follows, or when asked),
  // and in the line (looked for only when asked).
  bool name_in_value = false;
  bool names = false;
  // How many letters of "name" the line ends with (0 to 3).
  std::uint8_t letters = 0;

  // The first token and the value's tokens, in the line the shape was read from.
  std::string_view type_token(std::string_view line) const noexcept { return {line.data() + type, type_length}; }
  std::string_view value(std::string_view line) const noexcept {
    return {line.data() + type, static_cast<std::size_t>(value_end - type)};
  }
};

// Reads `line` (one whole line, its line end included) into `shape`; the
// letters "name" are looked for in all of it when `look_for_names`.
// Returns false when it is not of the common kind: another field, a line
// longer than LineShape::kMaxLine or cut, a NUL or lone CR, a tab or
// anything but spaces before the value, a comment, a backslash, an empty
// or encoded-word quoted string, a parameter in sections or extended, or
// anything out of place.
bool read_line_shape(std::string_view line, LineShape& shape, bool look_for_names) noexcept;

}  // namespace qm
