#include "core/settings.h"

#include "util/strings.h"

namespace qm {

const char* yes_no_name(YesNo value) noexcept {
  switch (value) {
    case YesNo::no: return "no";
    case YesNo::yes: return "yes";
    default: return "undefined";
  }
}

const char* filter_mode_name(FilterMode value) noexcept {
  switch (value) {
    case FilterMode::all: return "all";
    case FilterMode::badlist: return "badlist";
    case FilterMode::goodlist: return "goodlist";
    default: return "undefined";
  }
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

namespace {

void default_switch(YesNo& field, YesNo value) {
  if (field == YesNo::undefined) field = value;
}

void default_text(Text512& field, const char* value) {
  if (field.empty()) field.assign(value);
}

// A list that is absent or has no entries gets the default appended; a
// configured text without entries (a lone comma) is kept in front of it.
void default_list(HeapText& list, const char* value) {
  if (!list || count_list(*list, false) == 0) append_text(list, value, "\n");
}

}  // namespace

void apply_defaults(Settings& s) {
  default_switch(s.delete_exe, YesNo::yes);
  default_switch(s.kill_exe, YesNo::no);
  default_switch(s.search_zip, YesNo::no);
  default_switch(s.pass_contentid, YesNo::no);
  default_switch(s.full_rename, YesNo::yes);
  default_switch(s.use_syslog, YesNo::no);
  default_text(s.generic_name, "filename");
  default_text(s.new_extension, "bad");
  default_text(s.new_mime_type, "application/unknown");
  default_text(s.add_subject, "[filtered]");
  default_text(s.htmlwarn_pos, "html, body");
  if (!s.warning_text) s.warning_text.emplace();
  if (!s.warning_html) s.warning_html.emplace();
  if (!s.add_header) s.add_header.emplace();
  default_list(s.banned_files, "");
  default_list(s.goodlist, kDefaultGoodlist);
  default_list(s.badlist, kDefaultBadlist);
}

}  // namespace qm
