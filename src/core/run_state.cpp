#include "core/run_state.h"

namespace qm {

namespace {

// One policy of unset settings for every record made without one.
const std::shared_ptr<const Policy>& unset_policy() {
  static const std::shared_ptr<const Policy> policy = make_policy(Settings{});
  return policy;
}

}  // namespace

RunState::RunState() : RunState(unset_policy()) {}

}  // namespace qm
