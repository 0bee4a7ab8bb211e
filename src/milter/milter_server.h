// Starting the daemon: the listening socket (a stale unix socket removed
// first, then its mode and owner set), the pid file, detaching from the
// terminal and giving up root, then libmilter's main loop.
#pragma once

#include "milter/milter_options.h"

namespace qm {

// Runs the milter until it is told to stop; returns the exit code.
int run_milter(const MilterOptions& options);

}  // namespace qm
