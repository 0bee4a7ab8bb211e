/*
 * Turns settings values into printed names and back, and fills in what was not configured. The two
 * parsers compare their input with the names the printing functions return, so a name is spelled
 * in one place. apply_defaults() walks the directive table and lets apply_default() act by kind;
 * it belongs after all input has been read, since a set value is kept and an unset one is filled.
 */
#include "core/settings.h"

#include "core/directive_table.h"
#include "util/strings.h"

namespace qm {

const char* yes_no_name(YesNo value) noexcept {
  switch (value) {
    case YesNo::no: return "no";
    case YesNo::yes: return "yes";
    default: return "undefined";
  }
}

// The delivery pass writes this name into the info line of the message header, so a changed word
// changes delivered mail.
const char* filter_mode_name(FilterMode value) noexcept {
  switch (value) {
    case FilterMode::all: return "all";
    case FilterMode::badlist: return "badlist";
    case FilterMode::goodlist: return "goodlist";
    default: return "undefined";
  }
}

const char* archive_policy_name(ArchivePolicy value) noexcept {
  switch (value) {
    case ArchivePolicy::pass: return "pass";
    case ArchivePolicy::rename: return "rename";
    case ArchivePolicy::delete_: return "delete";
    default: return "undefined";
  }
}

ArchivePolicy parse_archive_policy(std::string_view value) noexcept {
  for (ArchivePolicy p : {ArchivePolicy::pass, ArchivePolicy::rename, ArchivePolicy::delete_}) {
    const std::string_view name = archive_policy_name(p);
    if (value.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      // Only the input is folded to lower case, so the names must be lower case themselves:
      // "DELETE" matches "delete", while "pass " with a trailing blank already failed on length, 5
      // against 4.
      const char c = value[i] >= 'A' && value[i] <= 'Z' ? static_cast<char>(value[i] - 'A' + 'a') : value[i];
      same = c == name[i];
    }
    if (same) return p;
  }
  return ArchivePolicy::undefined;
}

const char* filter_action_name(FilterAction value) noexcept {
  switch (value) {
    case FilterAction::rename: return "rename";
    case FilterAction::delete_: return "delete";
    case FilterAction::kill: return "kill";
    case FilterAction::skip: return "skip";
    default: return "undefined";
  }
}

const char* log_format_name(LogFormat value) noexcept {
  switch (value) {
    case LogFormat::keyvalue: return "keyvalue";
    case LogFormat::json: return "json";
    default: return "undefined";
  }
}

std::optional<LogFormat> parse_log_format(std::string_view value) noexcept {
  // Blanks before the line end are part of a value; here they mean nothing.
  value = trim_trailing_blanks(value);
  for (LogFormat format : {LogFormat::keyvalue, LogFormat::json})
    if (equals_nocase(value, log_format_name(format))) return format;
  return std::nullopt;
}

namespace {

// A list that is absent or has no entries gets the default appended; a
// configured text without entries (a lone comma) is kept in front of it.
void default_list(HeapText& list, const char* value) {
  if (!list || count_list(*list, false) == 0) append_text(list, value, "\n");
}

void apply_default(Settings& s, const Directive& d) {
  switch (d.kind) {
    case DirectiveKind::yes_no:
      // An explicit no is a value of its own and stays, even where the default is yes.
      if (s.*d.yes_no == YesNo::undefined) s.*d.yes_no = d.default_switch;
      break;
    case DirectiveKind::text:
      if (d.default_text && (s.*d.text).empty()) (s.*d.text).assign(d.default_text);
      break;
    case DirectiveKind::lines:
      // An absent text becomes an empty one, so code behind this step may dereference it.
      if (!(s.*d.heap)) (s.*d.heap).emplace();
      break;
    case DirectiveKind::list: default_list(s.*d.heap, d.default_text ? d.default_text : ""); break;
    case DirectiveKind::choice: break;  // the field's initial value is its default
  }
}

}  // namespace

void apply_defaults(Settings& s) {
  for (const Directive& d : directives()) apply_default(s, d);
}

}  // namespace qm
