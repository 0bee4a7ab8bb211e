// The record of one attachment: the header values of one MIME part header
// block (or of one uuencode begin line, or of one name found in a ZIP
// archive) and its two names, each in a slot that remembers how the name was
// written, so that a new name can be written back in the same form.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/fixed_text.h"
#include "util/strings.h"

namespace qm {

// How a name was written.
enum class NameForm : std::int32_t { plain = 0, encoded_words = 1, continuation = 2 };

struct NameParam {
  Text512 value;      // the decoded name; after renaming, the new one
  Text512 old_value;  // the name before renaming
  NameForm form = NameForm::plain;
  std::int32_t extended = 0;        // an RFC 2231 extended value: charset'language' prefix and % escapes
  Text512 charset;                  // charset of the last encoded word decoded into this slot
  char encoding = 0;                // 'Q' or 'B' of that word; 0 when none was decoded
  std::int32_t mixed_charsets = 0;  // words in more than one charset were decoded into this slot

  void clear() noexcept {
    value.clear();
    old_value.clear();
    form = NameForm::plain;
    extended = 0;
    charset.clear();
    encoding = 0;
    mixed_charsets = 0;
  }
};

// Which slot `current` designates. An index, not a pointer, so a copied or
// cleared record can never refer outside itself.
enum class NameSlot : std::int32_t { none = 0, name = 1, filename = 2 };

// Where the name scan of a block stood at the end of the last line or piece
// it read, for the next one to go on from there.
struct NameScan {
  // A name parameter ended its line before its '=' (it may follow on the
  // next): 1, or 2 when the name carried section marks ("name*0"), 3 when it
  // ended with one ("name*0*").
  std::int32_t awaiting_value = 0;
  std::int32_t quoted = 0;     // the piece was cut inside a quoted string (2: right after a backslash)
  std::int32_t in_params = 0;  // the piece was cut where a parameter may begin

  void clear() noexcept { awaiting_value = quoted = in_params = 0; }
};

// A type whose body a reader may open as a message or as parts of its own.
inline bool is_container_type(std::string_view type) noexcept {
  // Both begin with an m.
  return !type.empty() && (type[0] | 0x20) == 'm' &&
         (starts_with_nocase(type, "multipart/") || starts_with_nocase(type, "message/rfc822"));
}

// A transfer encoding that hides the bytes from a look at the raw lines.
inline bool is_encoding_that_hides(std::string_view encoding) noexcept {
  return equals_nocase(encoding, "base64") || equals_nocase(encoding, "quoted-printable");
}

struct PartHeader {
  std::int32_t has_name = 0;     // the block names an attachment and is to be rewritten
  std::int32_t name_unsure = 0;  // the block holds a name that could not be read for sure (it gets the generic name)
  std::int32_t zip_entry = 0;    // the record describes a file inside a ZIP archive
  // Readers differ in which of two Content-Type (Content-Transfer-Encoding)
  // fields they take: these tell whether any field of the block names a
  // message/rfc822 or multipart/* type (a base64 or quoted-printable encoding).
  std::int32_t any_container_type = 0;
  std::int32_t any_encoded = 0;
  Text512 content_type;
  Text512 transfer_encoding;
  Text512 content_id;
  NameSlot current = NameSlot::none;
  NameParam name;      // collected after Content-Type:
  NameParam filename;  // collected after Content-Disposition:
  NameScan scan;
  // A Content-Type or Content-Transfer-Encoding field whose own line held
  // no value: readers unfold the field and read it from the next line.
  enum class Awaiting : std::uint8_t { none, content_type, transfer_encoding } awaiting = Awaiting::none;

  // The slot `current` designates, or null when it is none.
  NameParam* current_slot() noexcept {
    return current == NameSlot::name ? &name : current == NameSlot::filename ? &filename : nullptr;
  }
  const NameParam* current_slot() const noexcept {
    return current == NameSlot::name ? &name : current == NameSlot::filename ? &filename : nullptr;
  }

  // Back to the empty record (field by field: the text fields only need
  // their length reset, not all of their bytes).
  void clear() noexcept {
    has_name = 0;
    name_unsure = 0;
    zip_entry = 0;
    any_container_type = 0;
    any_encoded = 0;
    content_type.clear();
    transfer_encoding.clear();
    content_id.clear();
    current = NameSlot::none;
    name.clear();
    filename.clear();
    scan.clear();
    awaiting = Awaiting::none;
  }
};

}  // namespace qm
