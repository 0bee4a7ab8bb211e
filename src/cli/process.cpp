#include "cli/process.h"

namespace qm {

volatile std::sig_atomic_t g_spool_fd = -1;
volatile std::sig_atomic_t g_pipe_child = 0;

std::optional<RunState>& process_run() {
  static std::optional<RunState> run;
  return run;
}

SpoolFile& process_spool() {
  // On disk in the directory temporary files have always gone to.
  static SpoolFile spool("/tmp");
  return spool;
}

void close_process_spool() {
  g_spool_fd = -1;
  process_spool().close();
}

}  // namespace qm
