// The counters of filter events in one run, one message per process.
#pragma once

#include <cstdint>

namespace qm {

struct RunCounters {
  std::int32_t filtered_count = 0;  // every recorded event that is not a skip
  std::int32_t banned_count = 0;    // names that hit an entry of banned_files
  std::int32_t exec_count = 0;      // bodies deleted for an executable signature
  std::int32_t deleted_count = 0;   // recorded events with action delete
  std::int32_t renamed_count = 0;   // recorded events with action rename
};

}  // namespace qm
