/*
 * Checks the text that print_settings writes to standard error for three kinds of settings: all
 * defaults, configured values, and values that are unset or out of range. report() captures the
 * whole text and section() cuts out the part a test compares. Settings are filled in first and
 * then passed to apply_defaults, except where the test wants to see the gaps.
 */
#include "config/settings_report.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The settings of a run without options and without a configuration file.
Settings default_run() {
  Settings s;
  s.config_file = kDefaultConfigPath;
  s.filter_mode = FilterMode::badlist;
  s.filter_action = FilterAction::rename;
  // Comes last, as in a real run: it fills in the directives that nothing has set, such as
  // delete_exe and the long badlist in the report below.
  apply_defaults(s);
  return s;
}

std::string report(const Settings& s) {
  // googletest allows one capture of standard error at a time, so report() must not be called
  // while another is active.
  testing::internal::CaptureStderr();
  print_settings(s);
  return testing::internal::GetCapturedStderr();
}

// Everything from `from` up to (not including) `to`.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find(from);
  // The returned text matches no expected section, so the comparison fails and names what was not
  // found.
  if (start == std::string::npos) return "(missing " + from + ")";
  // `to` is searched from `start` on, because it may also occur earlier: with a goodlist filter
  // mode, "  goodlist" already stands under "Filter mode". If `to` is absent, substr stops at the
  // end of the text.
  return text.substr(start, text.find(to, start) - start);
}

TEST(PrintSettings, DefaultReport) {
  // Compares the whole report, so a new directive, a changed default or another order fails here.
  // The path is written out rather than taken from kDefaultConfigPath.
  EXPECT_EQ(report(default_run()),
            "Configuration file: \n  /usr/local/etc/quillmoth.conf\n"
            "Writing output to: \n  stdout\n"
            "Filter mode: \n  badlist\n"
            "Filter action: \n  rename\n"
            "Configuration directives:\n"
            "  delete_exe: yes\n"
            "  kill_exe: no\n"
            "  search_zip: no\n"
            "  pass_contentid: no\n"
            "  full_rename: yes\n"
            "  use_syslog: no\n"
            "  generic_name: \"filename\"\n"
            "  new_extension: \"bad\"\n"
            "  new_mime_type: \"application/unknown\"\n"
            "  subj_banned: \"\"\n"
            "  subj_exec: \"\"\n"
            "  subj_deleted: \"\"\n"
            "  subj_renamed: \"\"\n"
            "  add_subject: \"[filtered]\"\n"
            "  htmlwarn_pos: \"html, body\"\n"
            "  warning_text: 0 bytes,\n\n"
            "  warning_html: 0 bytes,\n\n"
            "  add_header: 0 bytes,\n\n"
            "  banned_files: {}\n"
            "  badlist: {ADE|ADP|BAS|BAT|CHM|CMD|COM|CPL|CRT|EML|EXE|HLP|HTA|HTM|HTML|INF|INS|ISP|JS|JSE|LNK|MDB|"
            "MDE|MSC|MSH|MSI|MSP|MST|NWS|OCX|PCD|PIF|REG|SCR|SCT|SHB|SHS|URL|VB|VBE|VBS|WSC|WSF|WSH}\n"
            "  goodlist: {DOC|PDF|RTF|SXC|SXW|TXT|ZIP}\n");
}

TEST(PrintSettings, ConfiguredValues) {
  Settings s;
  s.config_file = "site.conf";
  // pipe_argv holds pointers into these strings, so they must outlive each report of `s`.
  std::string words[] = {"cmd", "-a", "-x"};
  for (auto& w : words) s.pipe_argv.push_back(w.data());
  s.filter_mode = FilterMode::goodlist;
  s.filter_action = FilterAction::kill;
  s.warning_text = "Removed: one file.\nAsk the sender.";
  s.add_header = "X-A: 1\nX-B: 2";
  s.banned_files = "a.exe";
  // Commas and line feeds both separate entries, and the configured list replaces the default one:
  // the report shows {EXE|COM|PIF}.
  s.badlist = "EXE, COM\nPIF";
  s.subj_exec.assign("[exe] ");
  apply_defaults(s);
  const std::string out = report(s);
  EXPECT_EQ(section(out, "Configuration file", "Configuration directives"),
            "Configuration file: \n  site.conf\n"
            "Writing output to: \n  {cmd|-a|-x}\n"
            "Filter mode: \n  goodlist\n"
            "Filter action: \n  kill\n");
  EXPECT_EQ(section(out, "  subj_exec", "  subj_deleted"), "  subj_exec: \"[exe] \"\n");
  // The count includes the inner line feed: 18 + 1 + 15 = 34. The report adds one more after the
  // text, which is not counted.
  EXPECT_EQ(section(out, "  warning_text", "  warning_html"),
            "  warning_text: 34 bytes,\nRemoved: one file.\nAsk the sender.\n");
  EXPECT_EQ(section(out, "  add_header", "  banned_files"), "  add_header: 13 bytes,\nX-A: 1\nX-B: 2\n");
  EXPECT_EQ(section(out, "  banned_files", "  goodlist"), "  banned_files: {a.exe}\n  badlist: {EXE|COM|PIF}\n");
  EXPECT_EQ(out.find("quarantine_dir"), std::string::npos);  // unset: not shown

  EXPECT_EQ(out.find("log_format"), std::string::npos);  // the default: not shown

  s.quarantine_dir.assign("/var/q");
  // Reusing `out` shows that the new line is added at the end and that nothing before it changes.
  EXPECT_EQ(report(s), out + "  quarantine_dir: \"/var/q\"\n");
  s.log_format = LogFormat::json;
  EXPECT_EQ(report(s), out + "  quarantine_dir: \"/var/q\"\n  log_format: json\n");
}

TEST(PrintSettings, OutOfRangeValuesAndMissingTexts) {
  Settings s;  // nothing set, not even the defaults
  s.filter_mode = static_cast<FilterMode>(9);
  s.filter_action = static_cast<FilterAction>(-2);
  s.kill_exe = static_cast<YesNo>(3);
  const std::string out = report(s);
  // delete_exe was never set and kill_exe holds 3, yet both must print as undefined.
  EXPECT_EQ(section(out, "Configuration file", "  search_zip"),
            "Configuration file: \n  undefined\n"
            "Writing output to: \n  stdout\n"
            "Filter mode: \n  undefined\n"
            "Filter action: \n  undefined\n"
            "Configuration directives:\n"
            "  delete_exe: undefined\n"
            "  kill_exe: undefined\n");
  // The end mark starts with a line feed, so the section stops right after "{}". Without
  // apply_defaults the badlist stays empty.
  EXPECT_EQ(section(out, "  add_header", "\n  goodlist"), "  add_header: 0 bytes,\n\n  banned_files: {}\n  badlist: {}");
}

}  // namespace
}  // namespace qm
