// Runs the filter pass in-process on a message and returns what it wrote to
// the spool, with the counters and standard error.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "core/run_state.h"

namespace qmtest {

// What a test sets before a run: the settings and option values (frozen
// into the run's policy) and the counters a filter pass would have left
// (for the delivery tests).
struct RunConfig {
  qm::Settings settings;
  qm::OptionValues options;
  qm::RunCounters counters;
};

// The run of `config`: its own policy built from the settings.
qm::RunState make_run(const RunConfig& config);

struct FilterOutcome {
  explicit FilterOutcome(qm::RunState state) : run(std::move(state)) {}
  int result = -1;    // 1 when the pass was done, 0 when it failed
  std::string spool;  // the filtered message: the spool up to its end position
  std::string err;    // what the pass wrote to standard error
  qm::RunState run;
};

// Settings as the driver leaves them before the passes: badlist, rename,
// defaults applied, then `configure` for the test's own settings.
RunConfig default_config(const std::function<void(qmtest::RunConfig&)>& configure = {});
// The run of default_config(configure).
qm::RunState default_run(const std::function<void(qmtest::RunConfig&)>& configure = {});

// With `capture_stderr` off (inside a death test, which captures it itself)
// standard error is left alone.
FilterOutcome run_filter(const std::string& input, const std::function<void(qmtest::RunConfig&)>& configure = {},
                         bool capture_stderr = true);

}  // namespace qmtest
