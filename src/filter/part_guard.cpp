// The generic name for a part header whose own name cannot be trusted.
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

}  // namespace qm
