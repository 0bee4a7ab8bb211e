// PLACEHOLDER: replaced by the warning insertion.
#include "delivery/html_prefix.h"

namespace qm {
int copy_html_prefix(LineReader&, Writer&, const Settings&) { return 0; }
}  // namespace qm
