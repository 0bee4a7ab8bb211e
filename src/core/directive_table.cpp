// The directive table itself. To add a directive: one line below, in the
// place the settings report should show it, and its field in Settings.
#include "core/directive_table.h"

#include <optional>

#include "util/strings.h"

namespace qm {

namespace {

using S = Settings;

// An unknown word leaves the field as it was and returns false, so an earlier valid setting
// survives a bad line.
bool read_log_format(Settings& s, std::string_view value) {
  const std::optional<LogFormat> format = parse_log_format(value);
  if (format) s.log_format = *format;
  return format.has_value();
}
const char* show_log_format(const Settings& s) { return log_format_name(s.log_format); }

// Built at compile time, so it is ready before any other static object is initialised. A choice
// entry has no field pointer and reaches the settings only through its two functions, so code that
// walks the table must look at the kind before it uses a field. The default word of log_format
// only names the default; changing it here does not change the value the field starts with.
constexpr Directive kDirectives[] = {
    yes_no_directive("delete_exe", &S::delete_exe, YesNo::yes),
    yes_no_directive("kill_exe", &S::kill_exe, YesNo::no),
    yes_no_directive("search_zip", &S::search_zip, YesNo::no),
    yes_no_directive("pass_contentid", &S::pass_contentid, YesNo::no),
    yes_no_directive("full_rename", &S::full_rename, YesNo::yes),
    yes_no_directive("use_syslog", &S::use_syslog, YesNo::no),
    text_directive("generic_name", &S::generic_name, "filename"),
    text_directive("new_extension", &S::new_extension, "bad"),
    text_directive("new_mime_type", &S::new_mime_type, "application/unknown"),
    text_directive("subj_banned", &S::subj_banned),
    text_directive("subj_exec", &S::subj_exec),
    text_directive("subj_deleted", &S::subj_deleted),
    text_directive("subj_renamed", &S::subj_renamed),
    text_directive("add_subject", &S::add_subject, "[filtered]"),
    text_directive("htmlwarn_pos", &S::htmlwarn_pos, "html, body"),
    lines_directive("warning_text", &S::warning_text),
    lines_directive("warning_html", &S::warning_html),
    lines_directive("add_header", &S::add_header),
    list_directive("banned_files", &S::banned_files, ""),
    list_directive("badlist", &S::badlist, kDefaultBadlist),
    list_directive("goodlist", &S::goodlist, kDefaultGoodlist),
    text_directive("quarantine_dir", &S::quarantine_dir, nullptr, Shown::when_set),
    choice_directive("log_format", read_log_format, show_log_format, "keyvalue", Shown::when_set),
};

}  // namespace

std::span<const Directive> directives() noexcept { return kDirectives; }

// The first match wins, so a second entry with the same name, even in another case, would never be
// found. The pointer refers to the static table and stays valid for the whole run.
const Directive* find_directive(std::string_view key) noexcept {
  for (const Directive& d : kDirectives)
    if (equals_nocase(key, d.name)) return &d;
  return nullptr;
}

}  // namespace qm
