/*
 * Turns the command line into a MilterOptions and tells the caller whether to run or to exit, and
 * how. parse_milter_options loops over getopt_long and hands each option to take_option, which
 * stores the milter's own and passes the rest to the parser shared with the program. Only after
 * the loop are the socket required, the temporary directory defaulted and the settings completed,
 * so the order of options does not matter for these. The policy is built last, from the completed
 * settings.
 */
#include "milter/milter_options.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/config_reader.h"
#include "config/shared_options.h"
#include "core/version.h"

namespace qm {

namespace {

// The rest of the banner, after the version line.
constexpr const char* kBannerTail =
    "\n"
    "Milter that renames, deletes or absorbs dangerous attachments at SMTP time.\n";

constexpr const char* kHelpText =
    "Usage: quillmoth-milter -p SOCKET [OPTIONS]\n\n"
    "  -p, --socket SOCKET\n\tWhere to listen: unix:/path, local:/path, inet:PORT@HOST or\n"
    "\tinet6:PORT@HOST (required).\n\n"
    "  -c, --config filename\n\tUse the specified configuration file.\n\n"
    "  -a, --all\n\tFilter mode: Match all attachments.\n\n"
    "  -b, --badlist\n\tFilter mode: Match extensions on the bad-list (default).\n\n"
    "  -g, --goodlist\n\tFilter mode: Match all attachments except the goodlist's.\n\n"
    "  -r, --rename\n\tFilter action: Rename matching attachments (default).\n\n"
    "  -d, --delete\n\tFilter action: Delete attachment body after renaming headers.\n\n"
    "  -k, --kill[=reject|discard]\n\tFilter action: Kill the message: refuse it with 550 5.7.1 (reject,\n"
    "\tthe default) or accept and drop it (discard).\n\n"
    "  -l, --loop\n\tRemove Delivered-To headers.\n\n"
    "  -u, --user USER[:GROUP]\n\tRun as USER (and GROUP) once the socket is open.\n\n"
    "  -m, --mode MODE\n\tPermissions of a unix socket, octal (default 0660).\n\n"
    "  -P, --pidfile filename\n\tWrite the process id there.\n\n"
    "  -f, --foreground\n\tStay in the foreground and log to standard error too.\n\n"
    "  -t, --timeout SECONDS\n\tHow long to wait for the mail system.\n\n"
    "  -M, --mta auto|postfix|sendmail\n\tHow the mail system numbers header positions (default auto: Postfix\n"
    "\twhen its \"v\" macro says so, else Sendmail).\n\n"
    "  -T, --tempdir directory\n\tWhere to make the per-message files (default $TMPDIR or /tmp).\n\n"
    "  -v, --verbose\n\tLog a line for every message too.\n\n"
    "  -V, --version\n\tDisplay software version and terminate.\n\n"
    "  -h, --help\n\tShow help, explain options.\n\n";

constexpr const char* kUsageHint = "Try `quillmoth-milter --help' for more options\n";

// The milter's own options, -k among them since it also takes reject or
// discard; the other filter mode and action options, -c and -l are shared
// with the program.
constexpr OptionEntry kOwnOptions[] = {
    {'h', "help", no_argument},       {'k', "kill", optional_argument},    {'p', "socket", required_argument},
    {'u', "user", required_argument}, {'m', "mode", required_argument},    {'P', "pidfile", required_argument},
    {'f', "foreground", no_argument}, {'t', "timeout", required_argument}, {'T', "tempdir", required_argument},
    {'M', "mta", required_argument},  {'v', "verbose", no_argument},       {'V', "version", no_argument},
};
// Holds every letter of kOwnOptions plus the shared a, b, c, d, g, l and r.
constexpr const char* kOptionOrder = "abcdghklprumPftTMvV";

void print_version_banner() {
  std::fputs(kMilterVersionText, stdout);
  std::fputs(kBannerTail, stdout);
}

// Returns false so that a caller can report and refuse in one return statement.
bool fail(const char* what, const char* value) {
  std::fprintf(stderr, "quillmoth-milter: %s: %s\n", what, value);
  return false;
}

// Takes a whole string as a number from 0 to max and leaves `out` untouched on failure. Base 8
// turns "0660" into 432, while "0680" is refused because strtol stops at the 8. errno is cleared
// first, since strtol sets it on overflow but never resets it.
bool parse_number(const char* text, int base, long max, long& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, base);
  if (errno != 0 || *end != '\0' || v < 0 || v > max) return false;
  out = v;
  return true;
}

bool valid_socket(const std::string& socket) {
  // The prefix decides the form: once one matches, its check is final. A path must be absolute, so
  // "unix:run/q" is refused.
  for (std::string_view kind : {"unix:", "local:"})
    if (socket.starts_with(kind)) return socket.size() > kind.size() && socket[kind.size()] == '/';
  for (std::string_view kind : {"inet:", "inet6:"})
    if (socket.starts_with(kind)) {
      const std::string rest = socket.substr(kind.size());
      const std::size_t at = rest.find('@');
      long port = 0;
      // For "inet:8025@localhost" the rest is "8025@localhost", the @ is at 4 and the port is
      // 8025. An empty host, an empty port and port 0 are refused.
      return at != std::string::npos && at + 1 < rest.size() && parse_number(rest.substr(0, at).c_str(), 10, 65535, port) &&
             port > 0;
    }
  return false;
}

// Applies one option to `o`; false means the option was refused and parsing must stop. getopt_long
// guarantees optarg for options that require an argument, so only -k tests it for null.
bool take_option(int c, MilterOptions& o) {
  long number = 0;
  switch (c) {
    case 'k':
      // An optional argument must be attached, as in -kdiscard or --kill=discard. In "-k discard"
      // optarg is null, and the separate word is later refused as an unexpected argument.
      if (optarg && std::strcmp(optarg, "discard") == 0)
        o.discard_killed = true;
      else if (optarg && std::strcmp(optarg, "reject") != 0)
        return fail("--kill takes reject or discard, not", optarg);
      // The argument has been dealt with above, so the shared parser gets none; it still sees the
      // kill action and can refuse it beside another action.
      return take_shared_option('k', nullptr, o.setup) == SharedOptionResult::taken;
    case 'p':
      o.socket = optarg;
      return valid_socket(o.socket) ||
             fail("not a socket (unix:/path, local:/path, inet:PORT@HOST, inet6:PORT@HOST)", optarg);
    case 'u': {
      const std::string_view owner(optarg);
      const std::size_t colon = owner.find(':');
      // Without a colon, substr(0, npos) takes the whole text as the user and the group stays
      // empty. "mail:" and ":mail" are both refused, so an empty group always means that none was
      // given.
      o.user = std::string(owner.substr(0, colon));
      o.group = colon == std::string_view::npos ? std::string() : std::string(owner.substr(colon + 1));
      return (!o.user.empty() && (colon == std::string_view::npos || !o.group.empty())) ||
             fail("not USER or USER:GROUP", optarg);
    }
    case 'm':
      // The limit 0777 leaves out the setuid, setgid and sticky bits.
      if (!parse_number(optarg, 8, 0777, number)) return fail("not an octal mode", optarg);
      o.socket_mode = static_cast<mode_t>(number);
      return true;
    case 'P': o.pidfile = optarg; return true;
    case 'f': o.foreground = true; return true;
    case 't':
      // parse_number accepts 0, so it is ruled out here; the longest wait is 86400 seconds, one
      // day.
      if (!parse_number(optarg, 10, 86400, number) || number == 0) return fail("not a number of seconds", optarg);
      o.timeout = static_cast<int>(number);
      return true;
    case 'T': o.tempdir = optarg; return true;
    case 'M':
      if (std::strcmp(optarg, "auto") == 0) {
        // Null stands for auto: each connection then works out the profile from the mail system's
        // "v" macro.
        o.mta = nullptr;
        return true;
      }
      o.mta = find_mta_profile(optarg);
      return o.mta || fail("--mta takes auto, postfix or sendmail, not", optarg);
    case 'v': o.verbose = true; return true;
    default:
      switch (take_shared_option(c, optarg, o.setup)) {
        case SharedOptionResult::taken: return true;
        case SharedOptionResult::failed: return false;      // a second mode or action
        case SharedOptionResult::not_shared: return false;  // getopt has written its diagnostic
      }
      return false;
  }
}

}  // namespace

// Gives "/run/q.sock" for "unix:/run/q.sock" and an empty string for inet sockets. It checks
// nothing else, so the path is only known to be absolute once valid_socket has accepted the
// socket.
std::string unix_socket_path(const std::string& socket) {
  for (std::string_view kind : {"unix:", "local:"})
    if (socket.starts_with(kind)) return socket.substr(kind.size());
  return {};
}

OptionsResult parse_milter_options(int argc, char** argv, MilterOptions& o) {
  // An alias into o.setup, which the shared options also fill, so completing `s` below works on
  // what they stored.
  Settings& s = o.setup.settings;
  // getopt keeps its position in a global; setting it to 1 starts the scan at the first argument.
  optind = 1;
  static const OptionTable table(kOptionOrder, kOwnOptions);
  for (;;) {
    const int c = getopt_long(argc, argv, table.short_options(), table.long_options(), nullptr);
    if (c == -1) break;
    // Help and version end the parse at once, so they work without -p; a bad option placed before
    // them still fails first.
    if (c == 'h') {
      print_version_banner();
      std::fputs("\n", stdout);
      std::fputs(kHelpText, stdout);
      return OptionsResult::exit_success;
    }
    if (c == 'V') {
      print_version_banner();
      return OptionsResult::exit_success;
    }
    if (!take_option(c, o)) {
      std::fputs(kUsageHint, stderr);
      return OptionsResult::exit_critical;
    }
  }
  // getopt_long leaves words that are not options from optind on, and the milter takes none.
  if (optind < argc) {
    fail("unexpected argument", argv[optind]);
    std::fputs(kUsageHint, stderr);
    return OptionsResult::exit_critical;
  }
  if (o.socket.empty()) {
    std::fputs("quillmoth-milter: no socket given (-p SOCKET)\n", stderr);
    std::fputs(kUsageHint, stderr);
    return OptionsResult::exit_critical;
  }
  if (o.tempdir.empty()) {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, and an empty -T argument falls back the same way.
    o.tempdir = tmpdir && *tmpdir ? tmpdir : "/tmp";
  }

  // Must come before make_policy, which would otherwise be given incomplete settings.
  if (!complete_settings(s)) return OptionsResult::exit_critical;
  o.policy = make_policy(s);
  return OptionsResult::run;
}

}  // namespace qm
