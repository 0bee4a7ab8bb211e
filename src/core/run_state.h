// What the filtering of one message shares between its units: the settings,
// the option values, the event counters and the saved Message-ID line. A
// front end owns one per message it filters; every unit takes it as a
// parameter, so tests make their own.
#pragma once

#include "core/delivery_plan.h"
#include "core/event_log.h"
#include "core/settings.h"
#include "core/list_index.h"
#include "core/run_counters.h"
#include "util/fixed_text.h"

namespace qm {

struct RunState {
  Settings settings;
  OptionValues options;
  RunCounters counters;
  Text512 message_id;  // the last Message-ID line of the message header, line end included
  int input_fd = 0;    // where the message comes from
  bool killed = false; // the message was absorbed: the passes stop and nothing is delivered
  Text512 quarantine_name;  // the file under quarantine_dir/new/ holding the original; empty: none
  EventLog* log = nullptr;  // where events are reported besides -v; not owned, may be null
  PolicyLists lists;   // the policy lists split into entries, built on first use
  DeliveryPlan plan;   // what the filter pass noted for the delivery pass
};

}  // namespace qm
