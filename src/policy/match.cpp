// PLACEHOLDER: replaced by the match decision.
#include "policy/match.h"

namespace qm {
int match_attachment(RunState&, PartHeader& header) {
  header.current = NameSlot::name;
  return 0;
}
int match_name(RunState&, std::string_view, bool) { return 0; }
}  // namespace qm
