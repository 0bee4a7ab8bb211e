// PLACEHOLDER: replaced by the settings report.
#include "driver/settings_report.h"

namespace qm {
void print_settings(const Settings&) {}
}  // namespace qm
