// Streaming decoder of a body in its transfer encoding: takes the pieces of
// the body's lines as they arrive (a line may come in several pieces) and
// writes the bytes a mail reader gets when it saves the attachment. Base64 is
// read as one stream whatever the line lengths, white space or blank lines;
// quoted-printable and uuencode follow their line structure. Uuencoded
// text is data lines only: the caller knows where the block begins and ends
// (the begin and end lines are lines of the message's structure) and feeds
// the lines between. Fixed state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

enum class TransferCoding : std::uint8_t { raw, base64, quoted_printable, uuencode };

class TransferDecoder {
 public:
  // Starts a new body.
  void start(TransferCoding coding) noexcept;
  TransferCoding coding() const noexcept { return coding_; }

  // Decodes one piece; `line_start` tells whether it begins a line. Writes
  // at most piece.size() + 2 bytes to `out` (an escape cut by the end of the
  // previous piece may give its bytes back) and returns how many.
  std::size_t feed(std::string_view piece, bool line_start, std::uint8_t* out) noexcept;

  // The body ended: writes what a partial base64 group still gives (at most
  // 2 bytes) and returns how many.
  std::size_t finish(std::uint8_t* out) noexcept;

 private:
  std::size_t feed_base64(std::string_view piece, std::uint8_t* out) noexcept;
  std::size_t feed_quoted_printable(std::string_view piece, std::uint8_t* out) noexcept;
  std::size_t feed_uuencode(std::string_view piece, bool line_start, std::uint8_t* out) noexcept;

  TransferCoding coding_ = TransferCoding::raw;
  // base64: the sextets of the group being read
  std::uint32_t group_ = 0;
  int group_size_ = 0;
  // quoted-printable: where an escape stands (see the source)
  int escape_ = 0;
  char escape_digit_ = 0;
  // uuencode: bytes the current line still gives, -1 before its length
  // character
  int line_left_ = -1;
};

}  // namespace qm
