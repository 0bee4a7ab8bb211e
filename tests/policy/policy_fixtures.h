// A run set up the way the command line and the defaults leave it, for the
// policy tests.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/event_log.h"
#include "core/run_state.h"

namespace qmtest {

struct PolicyLists {
  const char* banned = nullptr;  // nullptr: the default of each list
  const char* badlist = nullptr;
  const char* goodlist = nullptr;
};

// An event log that keeps what it is told, one line each:
// `action "text"`, `not acting: reason: name`.
class RecordingLog final : public qm::EventLog {
 public:
  void event(std::string_view action, std::string_view text) override {
    lines.push_back(std::string(action) + " \"" + std::string(text) + "\"");
  }
  void not_acting(std::string_view reason, std::string_view name) override {
    lines.push_back("not acting: " + std::string(reason) + ": " + std::string(name));
  }
  std::vector<std::string> lines;
};

// `adjust` changes the settings after the defaults, before the policy is built.
inline qm::RunState policy_run(qm::FilterMode mode, qm::FilterAction action = qm::FilterAction::rename,
                               const PolicyLists& lists = {}, const std::function<void(qm::Settings&)>& adjust = {}) {
  qm::Settings s;
  s.filter_mode = mode;
  s.filter_action = action;
  if (lists.banned) s.banned_files = std::string(lists.banned);
  if (lists.badlist) s.badlist = std::string(lists.badlist);
  if (lists.goodlist) s.goodlist = std::string(lists.goodlist);
  qm::apply_defaults(s);
  if (adjust) adjust(s);
  return qm::RunState(qm::make_policy(std::move(s)));
}

}  // namespace qmtest
