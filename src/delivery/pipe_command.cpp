// PLACEHOLDER: replaced by the pipe delivery.
#include "delivery/pipe_command.h"

namespace qm {
int open_pipe_command(const std::vector<char*>&, pid_t& child) {
  child = -1;
  return -1;
}
int close_pipe_command(Writer&, pid_t, int&) { return -1; }
extern "C" void broken_pipe_handler(int) {}
}  // namespace qm
