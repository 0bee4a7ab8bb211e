// The guards of the filter pass against part headers that hide what a reader sees.
#include "filter/part_guard.h"

#include "util/strings.h"

namespace qm {

void use_generic_name(PartHeader& h, std::string_view name, std::string_view extension) {
  for (NameParam* slot : {&h.name, &h.filename}) {
    slot->clear();
    slot->value.assign(name);
    if (!extension.empty()) {
      slot->value.append(".");
      slot->value.append(extension);
    }
  }
  h.has_name = 1;
}

bool EncodedPartCheck::note_block(const PartHeader& h) {
  const std::string_view type = h.content_type.view();
  // Both types begin with an m.
  if (!type.empty() && (type[0] | 0x20) == 'm' &&
      (starts_with_nocase(type, "multipart/") || starts_with_nocase(type, "message/rfc822")))
    container_type_ = true;
  const std::string_view cte = h.transfer_encoding.view();
  if (equals_nocase(cte, "base64") || equals_nocase(cte, "quoted-printable")) encoded_ = true;
  if (!(container_type_ && encoded_)) return false;
  container_type_ = encoded_ = false;  // told once per part
  return true;
}

}  // namespace qm
