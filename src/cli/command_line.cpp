#include "cli/command_line.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "cli/pipe_command.h"
#include "cli/process.h"
#include "config/config_reader.h"
#include "config/settings_report.h"
#include "config/shared_options.h"
#include "config/stderr_event_log.h"
#include "config/syslog_event_log.h"
#include "core/version.h"
#include "engine/engine.h"

namespace qm {

namespace {

// The rest of the banner, after the version line.
constexpr const char* kBannerTail =
    "\n"
    "Mail filter that renames, deletes or absorbs dangerous attachments.\n"
    "\n";

constexpr const char* kHelpText =
    "Usage: quillmoth [OPTIONS]\n\n"
    "  -a, --all\n\tFilter mode: Match all attachments.\n\n"
    "  -b, --badlist\n\tFilter mode: Only match filenames that have extensions listed on the\n"
    "\tbad-list. This will match only attachments with known dangerous file\n\textensions (default).\n\n"
    "  -c, --config filename\n\tUse the specified configuration file. Run quillmoth with --settings\n"
    "\tto verify current settings.\n\n"
    "  -d, --delete\n\tFilter action: Delete attachment body after renaming headers.\n\n"
    "  -e, --excode\n\tExtend exitcodes: 77=filtering occurred. This is in addition to the\n"
    "\tdefault codes: 0=success, 75=temporary failure, 255=critical failure\n\n"
    "  -g, --goodlist\n\tFilter mode: Match all attachments except those that have extensions\n"
    "\tlisted on the goodlist.\n\n"
    "  -h, --help\n\tShow help, explain options.\n\n"
    "  -k, --kill\n\tFilter action: Kill (absorb) entire email.\n\n"
    "  -l, --loop\n\tRemove Delivered-To headers to prevent malicious mail forwarding loop.\n\n"
    "  -p, --pipe command [args]\n\tInstead of writing output to stdout, open pipe to command (with args)\n"
    "\tand send output there. This program must return with exit code 0.\n"
    "\tThis must be the last option on the command line.\n\n"
    "  -r, --rename\n\tFilter action: Rename matching attachments (default).\n\n"
    "  -s, --settings\n\tShow current settings/configuration and terminate.\n\n"
    "  -v, --verbose\n\tWrite verbose output (including settings) to stderr.\n\n"
    "  -V, --version\n\tDisplay software version and terminate.\n\n";

constexpr const char* kUsageHint = "Usage: quillmoth [OPTIONS]\n\nTry `quillmoth --help' for more options\n";

// The program's own options; the filter mode and action, -c and -l are
// shared with the milter.
constexpr OptionEntry kOwnOptions[] = {
    {'e', "excode", no_argument},   {'h', "help", no_argument},    {'p', "pipe", required_argument},
    {'s', "settings", no_argument}, {'v', "verbose", no_argument}, {'V', "version", no_argument},
};
constexpr const char* kOptionOrder = "abcdeghklprsvV";

void print_version_banner() {
  std::fputs(kVersionText, stdout);
  std::fputs(kBannerTail, stdout);
}

// Parsing either goes on with the run or ends the process with a code.
enum class ParseResult { run, exit_success, exit_critical };

ParseResult parse_options(int argc, char** argv, RunSetup& run) {
  static const OptionTable table(kOptionOrder, kOwnOptions);
  Settings& s = run.settings;
  for (;;) {
    int c = getopt_long(argc, argv, table.short_options(), table.long_options(), nullptr);
    if (c == -1) return ParseResult::run;
    switch (take_shared_option(c, optarg, run)) {
      case SharedOptionResult::taken: continue;
      case SharedOptionResult::failed: return ParseResult::exit_critical;  // a second mode or action
      case SharedOptionResult::not_shared: break;
    }
    switch (c) {
      case 'e': run.options.filter_exit_code = kExitFiltered; break;
      case 's': run.options.show_settings = true; break;
      case 'v': run.options.verbose = true; break;
      case 'h':
        print_version_banner();
        std::fputs(kHelpText, stdout);
        return ParseResult::exit_success;
      case 'V': print_version_banner(); return ParseResult::exit_success;
      case 'p':
        // The command and everything after it belong to the command; the
        // attached forms (-pCMD, --pipe=CMD) give CMD as the command.
        s.pipe_argv.clear();
        s.pipe_argv.push_back(optarg);
        for (int i = optind; i < argc; ++i) s.pipe_argv.push_back(argv[i]);
        return ParseResult::run;
      default:  // the parser has written its diagnostic
        std::fputs(kUsageHint, stderr);
        return ParseResult::exit_critical;
    }
  }
}

// Reads a descriptor to its end, throwing the bytes away, so that whoever
// hands us a killed message sees all of it taken. A read error ends the
// drain: nothing more can be taken from the descriptor then.
void drain_input(int fd) {
  static std::array<char, 128 * 1024> block;
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// The spool could not be made: the diagnostic, and the system log's
// failure and summary lines when it is used.
void report_spool_failure(int error, SyslogEventLog* sys) {
  std::fprintf(stderr, "tmpfile: %s\n", std::strerror(error));
  if (sys) {
    sys->failure(std::string("temporary failure: cannot make the spool: ") + std::strerror(error));
    sys->summary(outcome_name(Outcome::failed));
  }
}

}  // namespace

int run_program(int argc, char** argv) {
  RunSetup setup;
  switch (parse_options(argc, argv, setup)) {
    case ParseResult::exit_success: return kExitSuccess;
    case ParseResult::exit_critical: return kExitCritical;
    case ParseResult::run: break;
  }

  if (!complete_settings(setup.settings)) return kExitCritical;

  if (setup.options.show_settings || setup.options.verbose) print_settings(setup.settings);
  if (setup.options.show_settings) return kExitSuccess;

  // The policy is built as the milter builds its own; the message's record
  // reads it from here on.
  std::optional<RunState>& slot = process_run();
  slot.emplace(make_policy(std::move(setup.settings)), setup.options);
  RunState& run = *slot;
  const Settings& s = run.settings;

  // use_syslog: the events and failures go to the system log as well, and
  // a summary line for the message.
  static SyslogEventLog syslog_log;
  SyslogEventLog* sys = s.use_syslog == YesNo::yes ? &syslog_log : nullptr;
  if (sys) {
    ::openlog("quillmoth", LOG_PID, LOG_MAIL);
    sys->set_format(s.log_format);
    run.log = sys;
  }
  // -v: the events on standard error too.
  static StderrEventLog verbose_log(run.message_id, sys);
  if (run.options.verbose) run.log = &verbose_log;

  ::umask(077);
  // A file size limit must fail the write that reaches it (the spool, the
  // quarantine), not end the process before it can answer 75.
  std::signal(SIGXFSZ, SIG_IGN);
  // The spool sits on a descriptor above the three standard ones: when the
  // program is started with one of them closed, the spool would otherwise
  // take its place, and the message would be read from or written into the
  // spool itself (or diagnostics would land in it). With the spool
  // elsewhere, a closed standard descriptor just fails its reads or writes.
  SpoolFile& spool = process_spool();
  if (!spool.open()) {
    report_spool_failure(errno, sys);
    return kExitTempFail;
  }
  g_spool_fd = spool.fd();

  DescriptorOutput to_stdout(STDOUT_FILENO);
  PipeOutput to_pipe(run, spool.fd());
  MessageOutput& output = s.pipe_argv.empty() ? static_cast<MessageOutput&>(to_stdout) : to_pipe;
  const Outcome outcome = filter_message(run, STDIN_FILENO, spool.fd(), output, &spool);
  // A message too large for memory whose spool could not move to disk.
  if (outcome == Outcome::failed && spool.move_error() != 0) {
    report_spool_failure(spool.move_error(), nullptr);
    if (sys) sys->failure(std::string("temporary failure: cannot make the spool: ") + std::strerror(spool.move_error()));
  }
  close_process_spool();
  if (sys) {
    if (outcome == Outcome::killed) sys->notice("message killed: absorbed, nothing delivered");
    if (outcome == Outcome::failed) sys->failure("temporary failure: the message was not delivered");
    sys->summary(outcome_name(outcome));
  }
  switch (outcome) {
    case Outcome::delivered: return kExitSuccess;
    case Outcome::filtered: return run.options.filter_exit_code;
    case Outcome::killed: drain_input(STDIN_FILENO); return run.options.filter_exit_code;
    case Outcome::failed: break;
  }
  return kExitTempFail;
}

}  // namespace qm
