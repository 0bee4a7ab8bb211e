// Runs the filter pass in-process on a message and returns what it wrote to
// the spool, with the counters and standard error.
#pragma once

#include <functional>
#include <string>

#include "core/run_state.h"

namespace qmtest {

struct FilterOutcome {
  int result = -1;  // 1 when the pass was done, 0 when it failed
  std::string spool;  // the filtered message: the spool up to its end position
  std::string err;    // what the pass wrote to standard error
  qm::RunState run;
};

// A RunState as the driver leaves it before the passes: badlist, rename,
// defaults applied, then `configure` for the test's own settings.
qm::RunState default_run(const std::function<void(qm::RunState&)>& configure = {});

// With `capture_stderr` off (inside a death test, which captures it itself)
// standard error is left alone.
FilterOutcome run_filter(const std::string& input, const std::function<void(qm::RunState&)>& configure = {},
                         bool capture_stderr = true);

}  // namespace qmtest
