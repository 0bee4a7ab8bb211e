// What one run of the program shares between its units: the settings, the
// option values, the event counters and the saved Message-ID line. The
// driver owns the one process-wide instance (driver/process.h); every unit
// takes it as a parameter, so tests make their own.
#pragma once

#include "driver/settings.h"
#include "policy/list_index.h"
#include "policy/run_counters.h"
#include "util/fixed_text.h"

namespace qm {

struct RunState {
  Settings settings;
  OptionValues options;
  RunCounters counters;
  Text512 message_id;  // the last Message-ID line of the message header, line end included
  int input_fd = 0;    // where the message comes from; a killed message is read to its end
  PolicyLists lists;   // the policy lists split into entries, built on first use
};

}  // namespace qm
