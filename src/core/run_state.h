// What the filtering of one message shares between its units: the policy
// (settings and split lists, shared by every message of a configuration),
// the option values, the event counters, the saved Message-ID line and the
// delivery plan. A front end owns one per message it filters; every unit
// takes it as a parameter, so tests make their own.
#pragma once

#include <memory>
#include <utility>

#include "core/delivery_plan.h"
#include "core/event_log.h"
#include "core/policy.h"
#include "core/position_list.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "util/fixed_text.h"

namespace qm {

struct RunState {
  // Under a policy of its own with nothing set (tests that need no settings).
  RunState();
  explicit RunState(std::shared_ptr<const Policy> shared, const OptionValues& values = {})
      : policy(std::move(shared)), settings(policy->settings()), options(values) {}
  RunState(const RunState&) = default;
  RunState(RunState&&) = default;
  RunState& operator=(const RunState&) = delete;

  std::shared_ptr<const Policy> policy;  // shared by every message of the configuration; read only
  const Settings& settings;              // the policy's, frozen for the message
  OptionValues options;
  RunCounters counters;
  Text512 message_id;       // the last Message-ID line of the message header, line end included
  int input_fd = 0;         // where the message comes from
  bool killed = false;      // the message was absorbed: the passes stop and nothing is delivered
  Text512 quarantine_name;  // the file under quarantine_dir/new/ holding the original; empty: none
  EventLog* log = nullptr;  // where events are reported besides -v; not owned, may be null
  DeliveryPlan plan;        // what the filter pass noted for the delivery pass
  // Where the message has the Content-Type lines the warnings go behind
  // (noted only when warning texts are set).
  PositionList warning_types;
};

// What a front end gathers before its first message: the settings (then
// frozen into the policy) and the option values.
struct RunSetup {
  Settings settings;
  OptionValues options;
};

}  // namespace qm
