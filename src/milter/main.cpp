// quillmoth-milter: filters every message a mail system receives, through
// the milter protocol.
#include <cstdio>
#include <new>

#include "milter/milter_options.h"
#include "milter/milter_server.h"

// Bad options and a plain exit request end here with their own statuses; otherwise run_milter
// decides the exit status.
int main(int argc, char** argv) {
  try {
    static qm::MilterOptions options;
    switch (qm::parse_milter_options(argc, argv, options)) {
      case qm::OptionsResult::exit_success: return qm::kMilterExitSuccess;
      case qm::OptionsResult::exit_critical: return qm::kMilterExitCritical;
      case qm::OptionsResult::run: break;
    }
    return qm::run_milter(options);
  } catch (const std::bad_alloc&) {
    // Only std::bad_alloc is caught, and it ends the process with the temporary-failure status.
    std::fputs("quillmoth-milter: out of memory\n", stderr);
    return qm::kMilterExitTempFail;
  }
}
