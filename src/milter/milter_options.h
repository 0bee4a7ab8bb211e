// The milter's command line: the filter options it shares with the
// command-line program, the configuration file read the same way, and the
// daemon's own options (socket, user, pid file, timeouts, temp directory).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/run_state.h"
#include "milter/mta_positions.h"

namespace qm {

inline constexpr int kMilterExitSuccess = 0;
inline constexpr int kMilterExitTempFail = 75;   // the socket could not be opened, the daemon not started
inline constexpr int kMilterExitCritical = 255;  // bad options or configuration

struct MilterOptions {
  RunSetup setup;                        // the settings and -l, as the command line and the configuration give them
  std::shared_ptr<const Policy> policy;  // built from `setup` once it is complete; shared by every message
  std::string socket;                    // unix:/path, local:/path, inet:PORT@HOST, inet6:PORT@HOST
  std::string user;                      // -u USER[:GROUP]: the user...
  std::string group;                     // ...and the group (empty: the user's own)
  mode_t socket_mode = 0660;
  std::string pidfile;
  std::string tempdir;  // where the per-message files are made
  int timeout = 0;      // libmilter's timeout in seconds; 0: its default
  bool foreground = false;
  bool verbose = false;
  bool discard_killed = false;      // --kill=discard: a killed message is discarded, not refused
  const MtaProfile* mta = nullptr;  // -M: how the mail system numbers header positions; null: told by its "v" macro
};

enum class OptionsResult { run, exit_success, exit_critical };

// Parses the command line and reads the configuration file. Help and
// version go to standard output, every error to standard error.
OptionsResult parse_milter_options(int argc, char** argv, MilterOptions& options);

// The path of a unix socket address ("unix:/p", "local:/p"); empty
// for the inet kinds.
std::string unix_socket_path(const std::string& socket);

}  // namespace qm
