// Shared helpers of the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "core/run_state.h"

namespace qmfuzz {

// Aborts with a message when a property does not hold, so the fuzzer keeps
// the input that broke it.
inline void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

// The pieces the program reads: at most 999 bytes, up to and including a LF.
inline std::vector<std::string_view> pieces(std::string_view data) {
  std::vector<std::string_view> out;
  while (!data.empty()) {
    std::size_t n = data.size() < 999 ? data.size() : 999;
    std::size_t lf = data.substr(0, n).find('\n');
    if (lf != std::string_view::npos) n = lf + 1;
    out.push_back(data.substr(0, n));
    data.remove_prefix(n);
  }
  return out;
}

// Settings as the command line leaves them: badlist mode, rename, the
// defaults; `adjust` changes them before the run's policy is built.
template <class Adjust>
qm::RunState default_run(Adjust&& adjust, const qm::OptionValues& options = {}) {
  qm::Settings s;
  s.filter_mode = qm::FilterMode::badlist;
  s.filter_action = qm::FilterAction::rename;
  qm::apply_defaults(s);
  adjust(s);
  return qm::RunState(qm::make_policy(std::move(s)), options);
}
inline qm::RunState default_run() {
  return default_run([](qm::Settings&) {});
}

}  // namespace qmfuzz
