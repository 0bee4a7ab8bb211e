// The program's entry: the command line, the run sequence and the exit codes.
#pragma once

namespace qm {

// Exit codes of the whole program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitTempFail = 75;   // the mail system keeps the message and retries
inline constexpr int kExitFiltered = 77;   // with -e: filtering occurred
inline constexpr int kExitCritical = 255;  // bad options or configuration

// Runs the program on its command line and returns the exit code (only a
// broken pipe ends the process from inside, through its signal handler).
int run_program(int argc, char** argv);

}  // namespace qm
