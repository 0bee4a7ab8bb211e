#include "cli/process.h"

namespace qm {

volatile std::sig_atomic_t g_spool_fd = -1;
volatile std::sig_atomic_t g_pipe_child = 0;

std::optional<RunState>& process_run() {
  static std::optional<RunState> run;
  return run;
}

FILE*& process_spool() {
  static FILE* spool = nullptr;
  return spool;
}

void close_process_spool() {
  FILE*& spool = process_spool();
  if (!spool) return;
  g_spool_fd = -1;
  std::fclose(spool);
  spool = nullptr;
}

}  // namespace qm
