// Runs the archive readers in a child process: the child gets the bytes by
// fork (nothing is copied), limits on its address space, CPU time, file
// size and file descriptors, no core dumps, no new privileges and, when
// started by root, the unprivileged user; it sends its findings back
// through a pipe. The parent keeps what arrived and learns whether the child
// finished: a crash, a limit or the time-out makes the inspection
// incomplete, never an error of the caller.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "archive/archive_examiner.h"

namespace qm {

struct SandboxResult {
  bool complete = false;  // the child ran to its end and said so
  std::string failure;    // why not, when not: "crashed", "time limit", ...
  InspectionUse use;      // what the child reported it used
};

struct SandboxLimits {
  std::chrono::milliseconds time{10000};     // wall time before the child is killed
  std::uint64_t address_space = 1ull << 30;  // bytes; not applied under the address sanitizer
  std::size_t max_report_bytes = 16u << 20;  // findings beyond this are not read
};

// The work a child does: reports findings to the sink and returns its use.
using SandboxWork = std::function<InspectionUse(const FindingSink&)>;

// Runs `work` in a child; findings reach `sink` in the parent.
SandboxResult run_sandboxed(const SandboxWork& work, const SandboxLimits& limits, const FindingSink& sink);

// inspect_content() in a child.
SandboxResult inspect_sandboxed(ByteSpan content, std::string_view name, const InspectionLimits& limits,
                                const SandboxLimits& sandbox, const FindingSink& sink);

}  // namespace qm
