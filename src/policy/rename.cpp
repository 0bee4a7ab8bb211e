// PLACEHOLDER: replaced by the renaming.
#include "policy/rename.h"

namespace qm {
void rename_attachment(RunState&, PartHeader&) {}
}  // namespace qm
