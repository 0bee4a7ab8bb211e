// The settings report: what the program will do with the given command line
// and configuration file, in a fixed layout on standard error, so that it
// never mixes with the message on standard output.
#include "config/settings_report.h"

#include <cstdio>

#include "util/strings.h"

namespace qm {

namespace {

void print_switch(const char* key, YesNo value) { std::fprintf(stderr, "  %s: %s\n", key, yes_no_name(value)); }

void print_text(const char* key, const Text512& value) { std::fprintf(stderr, "  %s: \"%s\"\n", key, value.c_str()); }

// An absent heap text (only reachable before the defaults) shows as empty.
void print_heap_text(const char* key, const HeapText& value) {
  const std::string_view text = value ? std::string_view(*value) : std::string_view();
  std::fprintf(stderr, "  %s: %zu bytes,\n", key, text.size());
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

// The entries joined by "|", without the separators of the configured text.
void print_list_entries(const HeapText& list) {
  if (list) count_list(*list, true);
}

}  // namespace

void print_settings(const Settings& s) {
  std::fputs("Configuration file: \n  ", stderr);
  std::fprintf(stderr, "%s\n", s.config_file ? s.config_file : "undefined");

  std::fputs("Writing output to: \n  ", stderr);
  if (s.pipe_argv.empty()) {
    std::fputs("stdout\n", stderr);
  } else {
    std::fputs("{", stderr);
    for (std::size_t i = 0; i < s.pipe_argv.size(); ++i) std::fprintf(stderr, i == 0 ? "%s" : "|%s", s.pipe_argv[i]);
    std::fputs("}\n", stderr);
  }

  std::fprintf(stderr, "Filter mode: \n  %s\n", filter_mode_name(s.filter_mode));
  std::fprintf(stderr, "Filter action: \n  %s\n", filter_action_name(s.current_action));
  std::fputs("Configuration directives:\n", stderr);

  print_switch("delete_exe", s.delete_exe);
  print_switch("kill_exe", s.kill_exe);
  print_switch("search_zip", s.search_zip);
  print_switch("pass_contentid", s.pass_contentid);
  print_switch("full_rename", s.full_rename);
  print_switch("use_syslog", s.use_syslog);

  print_text("generic_name", s.generic_name);
  print_text("new_extension", s.new_extension);
  print_text("new_mime_type", s.new_mime_type);
  print_text("subj_banned", s.subj_banned);
  print_text("subj_exec", s.subj_exec);
  print_text("subj_deleted", s.subj_deleted);
  print_text("subj_renamed", s.subj_renamed);
  print_text("add_subject", s.add_subject);
  print_text("htmlwarn_pos", s.htmlwarn_pos);

  print_heap_text("warning_text", s.warning_text);
  print_heap_text("warning_html", s.warning_html);
  print_heap_text("add_header", s.add_header);

  std::fputs("  banned_files: {", stderr);
  print_list_entries(s.banned_files);
  std::fputs("}\n  badlist: {", stderr);
  print_list_entries(s.badlist);
  std::fputs("}\n  goodlist: {", stderr);
  print_list_entries(s.goodlist);
  std::fputs("}\n", stderr);
  // Shown only when set, so the report of a configuration without it stays
  // as it always was.
  if (!s.quarantine_dir.empty()) print_text("quarantine_dir", s.quarantine_dir);
  if (s.log_format != LogFormat::keyvalue) std::fprintf(stderr, "  log_format: %s\n", log_format_name(s.log_format));
}

}  // namespace qm
