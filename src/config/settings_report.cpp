// The settings report: what the program will do with the given command line
// and configuration file, in a fixed layout on standard error, so that it
// never mixes with the message on standard output.
#include "config/settings_report.h"

#include <cstdio>
#include <cstring>

#include "core/directive_table.h"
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

// A directive shown only when set: a switch that differs from its default,
// a text or list with something in it.
bool is_set(const Settings& s, const Directive& d) {
  switch (d.kind) {
    case DirectiveKind::yes_no: return s.*d.yes_no != d.default_switch;
    case DirectiveKind::text: return !(s.*d.text).empty();
    case DirectiveKind::lines:
    case DirectiveKind::list: return (s.*d.heap) && !(s.*d.heap)->empty();
    case DirectiveKind::choice: return std::strcmp(d.choice_name(s), d.default_text) != 0;
  }
  return true;
}

void print_directive(const Settings& s, const Directive& d) {
  if (d.shown == Shown::when_set && !is_set(s, d)) return;
  switch (d.kind) {
    case DirectiveKind::yes_no: print_switch(d.name, s.*d.yes_no); break;
    case DirectiveKind::text: print_text(d.name, s.*d.text); break;
    case DirectiveKind::lines: print_heap_text(d.name, s.*d.heap); break;
    case DirectiveKind::choice: std::fprintf(stderr, "  %s: %s\n", d.name, d.choice_name(s)); break;
    case DirectiveKind::list:
      std::fprintf(stderr, "  %s: {", d.name);
      print_list_entries(s.*d.heap);
      std::fputs("}\n", stderr);
      break;
  }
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
  std::fprintf(stderr, "Filter action: \n  %s\n", filter_action_name(s.filter_action));
  std::fputs("Configuration directives:\n", stderr);

  for (const Directive& d : directives()) print_directive(s, d);
}

}  // namespace qm
