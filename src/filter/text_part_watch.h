// The watch on a base64 or quoted-printable text part: a reader that decodes
// such a part may read what it decodes to as a message of its own, or find
// a uuencoded file in it, and save what that names. The watch decodes the
// body as it streams (fixed state, nothing kept of the text) and tells when
// the decoded text is one of the two:
//
// - a message: the text begins, at its first byte, with header lines
//   (a field name of printable bytes other than the colon, blanks allowed
//   before the colon; an mbox "From " line; continuation lines that begin
//   with a blank) and one of them, before the first blank line or the first
//   line that is no header line, is a Content-Type whose value (folds
//   joined, leading blanks skipped) begins with multipart/ or message/, or
//   a Content-Type or Content-Disposition whose value holds the letters
//   "name" in any case;
// - a begin line: any decoded line (ended by LF, CR or CR LF) that the
//   begin-line rule of mime/mime_structure.h takes for one with a name
//   (UuBeginMatch: "begin" in any case, a blank, an optionally signed
//   decimal mode, blanks, then at least one byte; a NUL ends the line's
//   text, as it does for the filter). A
//   quoted-printable line without a '=' decodes to itself: when it is a
//   begin line, the filter judges it as it stands, by its name, and the
//   watch leaves it to that.
//
// Field names are compared in any letter case; nothing else of the text is
// looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "mime/mime_structure.h"
#include "util/fixed_text.h"
#include "util/transfer_decoder.h"

namespace qm {

class TextPartWatch {
 public:
  // A text body in `coding` begins.
  void start(TransferCoding coding) noexcept;
  void stop() noexcept { active_ = false; }
  bool active() const noexcept { return active_; }

  // Takes one raw piece of the body (`line_start`: it begins a line).
  // Returns true when the decoded text has shown a message or a begin line;
  // the watch then stops.
  bool feed(std::string_view piece, bool line_start) noexcept;

  // What the watch saw cannot be acted on yet: the next feed() tells it
  // again, without decoding, and the watch stays active until then.
  void tell_later() noexcept { active_ = told_later_ = true; }

  // feed() for a line the filter has judged as a begin line as it stands,
  // where it decodes to itself (quoted-printable without a '='): it is not
  // taken for a begin line a second time.
  bool feed_judged_begin_line(std::string_view piece, bool line_start) noexcept {
    begin_.skip_line();
    return feed(piece, line_start);
  }
  TransferCoding coding() const noexcept { return decoder_.coding(); }

  // Takes decoded text directly (what feed() does after decoding).
  bool scan(std::span<const std::uint8_t> text) noexcept;

 private:
  // The leading header of the decoded text.
  enum class Header : std::uint8_t {
    line_start,    // a header line (or the blank line that ends the header) begins
    name,          // in a field name
    before_colon,  // blanks after a field name
    value,         // in a field's value
    after_cr,      // a CR ended a header line: its LF may follow
    over,          // the header ended; no message was seen
  };
  // Which field's value is read.
  enum class Field : std::uint8_t { other, type, disposition };
  bool header_byte(char c) noexcept;
  bool value_byte(char c) noexcept;
  void start_field() noexcept;

  bool active_ = false;
  bool told_later_ = false;
  TransferDecoder decoder_;
  Header header_ = Header::line_start;
  Field field_ = Field::other;
  FixedText<24> field_name_;  // lower case; longer names are no field looked for
  bool name_too_long_ = false;
  bool value_begun_ = false;  // a byte other than a blank was read in the type's value
  int multipart_pos_ = 0;     // letters of "multipart/" matched at the value's start; -1: no match
  int message_pos_ = 0;       // the same for "message/"
  int letters_pos_ = 0;       // letters of "name" just read in the value
  UuBeginMatch begin_;        // a begin line, on every decoded line
};

}  // namespace qm
