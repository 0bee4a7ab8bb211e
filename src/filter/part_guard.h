// Guards of the filter pass against part headers that hide from the filter
// what a mail reader sees: a name that could not be read for sure is
// replaced by the generic name, and the body of an encoded message or
// multipart part (whose content a reader may decode and save) is dropped up
// to the boundary of the multipart that holds it.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "mime/part_header.h"

namespace qm {

// Both name slots of `h` hold `name` (and ".extension" when one is given),
// written plainly; the block counts as named.
void use_generic_name(PartHeader& h, std::string_view name, std::string_view extension);

class EncodedPartDrop {
 public:
  // Takes in a finished block; true when the part it belongs to is now
  // known to be a message/rfc822 or multipart/* part with a base64 or
  // quoted-printable body (the two may stand in different blocks).
  bool note_block(const PartHeader& h);

  // The body of the current part is to be dropped once its header has ended.
  void start() { phase_ = Phase::header; }

  // Called for each line that is not dropped, after the blocks are read:
  // remembers the last boundary line and ends what is known of a part
  // header at its blank line.
  void note_line(std::string_view piece, std::string_view text) {
    const char first = piece[0];
    if (first == '\r' || first == '\n' || first == '-') note_boundary_or_blank(piece, text);
  }

  // Whether the line falls in a body being dropped. The boundary line of
  // the enclosing multipart ends the drop and is not dropped itself;
  // without one the drop lasts to the end of the message.
  bool drops(std::string_view text) { return phase_ == Phase::dropping && drops_in_body(text); }

 private:
  void note_boundary_or_blank(std::string_view piece, std::string_view text);
  bool drops_in_body(std::string_view text);

  enum class Phase { idle, header, dropping };
  Phase phase_ = Phase::idle;
  bool container_type_ = false;  // the part header so far names message/rfc822 or multipart/*
  bool encoded_ = false;         // ... and a base64 or quoted-printable transfer encoding
  std::array<char, 80> boundary_{};
  std::size_t boundary_len_ = 0;
};

}  // namespace qm
