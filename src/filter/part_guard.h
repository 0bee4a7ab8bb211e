// Guards of the filter pass against part headers that hide from the filter
// what a mail reader sees: a name that could not be read for sure is
// replaced by the generic name, and an encoded message or multipart part
// (whose content a reader may decode and save) is told apart, so that its
// body is deleted.
#pragma once

#include <string_view>

#include "mime/part_header.h"
#include "util/strings.h"

namespace qm {

// Both name slots of `h` hold `name` (and ".extension" when one is given),
// written plainly; the block counts as named.
void use_generic_name(PartHeader& h, std::string_view name, std::string_view extension);

class EncodedPartCheck {
 public:
  // Takes in a finished block; true when the part it belongs to is now
  // known to be a message/rfc822 or multipart/* part with a base64 or
  // quoted-printable body (the two may stand in different blocks).
  bool note_block(const PartHeader& h);

  // Called for each line after the blocks are read: a blank line or a line
  // that begins with "--" ends what is known of a part header.
  void note_line(std::string_view piece, std::string_view text) {
    const char first = piece[0];
    if ((first == '\r' || first == '\n' || first == '-') && blank_or_dashes(piece, text))
      container_type_ = encoded_ = false;
  }

 private:
  bool container_type_ = false;  // the part header so far names message/rfc822 or multipart/*
  bool encoded_ = false;         // ... and a base64 or quoted-printable transfer encoding
};

}  // namespace qm
