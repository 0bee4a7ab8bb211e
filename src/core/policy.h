// The policy of one configuration: the settings, frozen, and the three name
// lists split into entries. A front end builds it once, when its settings
// are complete, and every message it filters (every thread of the milter
// too) reads the same one; a message's own state stays in its RunState.
#pragma once

#include <memory>

#include "core/list_index.h"
#include "core/settings.h"

namespace qm {

class Policy {
 public:
  explicit Policy(Settings settings);
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;

  const Settings& settings() const noexcept { return settings_; }
  const ListIndex& banned_files() const noexcept { return banned_files_; }
  const ListIndex& badlist() const noexcept { return badlist_; }
  const ListIndex& goodlist() const noexcept { return goodlist_; }

 private:
  Settings settings_;
  ListIndex banned_files_;
  ListIndex badlist_;
  ListIndex goodlist_;
};

// The policy both front ends share among their messages, from settings
// the defaults have completed.
std::shared_ptr<const Policy> make_policy(Settings settings);

}  // namespace qm
