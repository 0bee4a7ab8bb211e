// The settings record: everything the command line and the configuration
// file decide, the small encodings it uses, and the defaults that fill what
// neither of them gave.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"  // kVersionText, for the stamp
#include "util/fixed_text.h"

namespace qm {

enum class YesNo : std::int32_t { undefined = 0, no = 1, yes = 2 };
enum class FilterMode : std::int32_t { undefined = 0, all = 1, badlist = 2, goodlist = 3 };
// `skip` is an event that is reported but not counted; no setting holds it.
enum class FilterAction : std::int32_t { undefined = 0, rename = 1, delete_ = 2, kill = 3, skip = 4 };
// The form of the summary line the front ends log for each message.
enum class LogFormat : std::int32_t { keyvalue = 0, json = 1 };

// What becomes of an attachment holding an archive that was not read to its
// end: encrypted entries or names, or a limit reached.
enum class ArchivePolicy : std::int32_t { undefined = 0, pass = 1, rename = 2, delete_ = 3 };

// Printed names; any value outside the tables prints as "undefined".
const char* yes_no_name(YesNo value) noexcept;
const char* filter_mode_name(FilterMode value) noexcept;
const char* filter_action_name(FilterAction value) noexcept;
const char* archive_policy_name(ArchivePolicy value) noexcept;
// pass, rename or delete (ASCII letters in any case); undefined otherwise.
ArchivePolicy parse_archive_policy(std::string_view value) noexcept;
const char* log_format_name(LogFormat value) noexcept;
// "keyvalue" or "json", in any letter case, blanks after it ignored;
// anything else is no format.
std::optional<LogFormat> parse_log_format(std::string_view value) noexcept;

// A heap text of any length: absent until the first value arrives.
using HeapText = std::optional<std::string>;

struct Settings {
  const char* config_file = nullptr;  // a command-line word or the built-in path; not owned
  std::vector<char*> pipe_argv;       // the command and its arguments; empty: standard output
  FilterMode filter_mode = FilterMode::undefined;
  FilterAction filter_action = FilterAction::undefined;

  YesNo delete_exe = YesNo::undefined;
  YesNo kill_exe = YesNo::undefined;
  YesNo search_zip = YesNo::undefined;
  YesNo pass_contentid = YesNo::undefined;
  YesNo full_rename = YesNo::undefined;
  YesNo use_syslog = YesNo::undefined;
  ArchivePolicy encrypted_archives = ArchivePolicy::pass;
  ArchivePolicy unchecked_archives = ArchivePolicy::pass;
  LogFormat log_format = LogFormat::keyvalue;

  Text512 generic_name;
  Text512 new_extension;
  Text512 new_mime_type;
  Text512 subj_banned;
  Text512 subj_exec;
  Text512 subj_deleted;
  Text512 subj_renamed;
  Text512 add_subject;
  Text512 htmlwarn_pos;
  Text512 quarantine_dir;  // where originals of messages that lost content are kept; empty: nowhere

  HeapText warning_text;
  HeapText warning_html;
  HeapText add_header;
  HeapText banned_files;
  HeapText goodlist;
  HeapText badlist;
  HeapText banned_types;  // content types (util/file_types.h names) that match like banned_files
};

// The option values set by -l, -v, -s and -e.
struct OptionValues {
  bool loop = false;
  bool verbose = false;
  bool show_settings = false;
  std::int32_t filter_exit_code = 0;  // the exit code of a filtered message: 0, or 77 with -e
};

// Read when -c names none; the build sets it (CMake's QM_CONFIG_FILE).
inline constexpr const char* kDefaultConfigPath = QM_CONFIG_FILE;

inline constexpr const char* kDefaultGoodlist = "DOC, PDF, RTF, SXC, SXW, TXT, ZIP";
inline constexpr const char* kDefaultBadlist =
    "ADE, ADP, BAS, BAT, CHM, CMD, COM, CPL, CRT, EML, EXE, HLP, HTA, HTM, HTML, INF, INS, ISP, JS, JSE, LNK, "
    "MDB, MDE, MSC, MSH, MSI, MSP, MST, NWS, OCX, PCD, PIF, REG, SCR, SCT, SHB, SHS, URL, VB, VBE, VBS, WSC, "
    "WSF, WSH";

// Fills every directive that neither the command line nor the configuration
// file set, from the directive table. Afterwards every switch is yes or no,
// the texts with a default have a value, the heap texts are present and both
// extension lists hold at least one entry.
void apply_defaults(Settings& settings);

}  // namespace qm
