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
#ifdef QM_EARLIER_REPEATED_FIELDS
  // The last field of each kind alone.
  if (is_container_type(h.content_type.view())) container_type_ = true;
  if (is_encoding_that_hides(h.transfer_encoding.view())) encoded_ = true;
#else
  // Under every reading a reader may take of repeated fields.
  if (h.any_container_type) container_type_ = true;
  if (h.any_encoded) encoded_ = true;
#endif
  if (!(container_type_ && encoded_)) return false;
  container_type_ = encoded_ = false;  // told once per part
  return true;
}

}  // namespace qm
