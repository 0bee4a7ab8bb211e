// The settings report: the effective settings in a fixed layout, on
// standard error.
#pragma once

#include "core/settings.h"

namespace qm {

void print_settings(const Settings& settings);

}  // namespace qm
