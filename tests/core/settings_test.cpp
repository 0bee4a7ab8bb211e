#include "core/settings.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(ApplyDefaults, FillsEveryUnsetDirective) {
  Settings s;
  apply_defaults(s);
  EXPECT_EQ(s.delete_exe, YesNo::yes);
  EXPECT_EQ(s.kill_exe, YesNo::no);
  EXPECT_EQ(s.search_zip, YesNo::no);
  EXPECT_EQ(s.pass_contentid, YesNo::no);
  EXPECT_EQ(s.full_rename, YesNo::yes);
  EXPECT_EQ(s.use_syslog, YesNo::no);
  EXPECT_EQ(s.generic_name, "filename");
  EXPECT_EQ(s.new_extension, "bad");
  EXPECT_EQ(s.new_mime_type, "application/unknown");
  EXPECT_TRUE(s.subj_banned.empty() && s.subj_exec.empty() && s.subj_deleted.empty() && s.subj_renamed.empty());
  EXPECT_EQ(s.add_subject, "[filtered]");
  EXPECT_EQ(s.htmlwarn_pos, "html, body");
  EXPECT_EQ(s.warning_text, std::string());
  EXPECT_EQ(s.warning_html, std::string());
  EXPECT_EQ(s.add_header, std::string());
  EXPECT_EQ(s.banned_files, std::string());
  EXPECT_EQ(s.goodlist, std::string(kDefaultGoodlist));
  EXPECT_EQ(s.badlist, std::string(kDefaultBadlist));
  // The mode, the action and the output belong to the command line.
  EXPECT_EQ(s.filter_mode, FilterMode::undefined);
  EXPECT_EQ(s.config_file, nullptr);
}

TEST(ApplyDefaults, NeverReplacesAConfiguredDirective) {
  Settings s;
  s.delete_exe = YesNo::no;
  s.kill_exe = YesNo::yes;
  s.search_zip = YesNo::yes;
  s.pass_contentid = YesNo::yes;
  s.full_rename = YesNo::no;
  s.use_syslog = YesNo::yes;
  s.generic_name.assign("blob.dat");
  s.new_extension.assign("#");
  s.new_mime_type.assign("text/plain");
  s.subj_exec.assign("[exe]");
  s.add_subject.assign("#");
  s.htmlwarn_pos.assign("div");
  s.warning_text = "warned";
  s.add_header = "X-Scanned: yes";
  s.banned_files = "evil.doc";
  s.goodlist = "PNG";
  s.badlist = "EXE";
  const Settings before = s;
  apply_defaults(s);
  EXPECT_EQ(s.delete_exe, before.delete_exe);
  EXPECT_EQ(s.kill_exe, before.kill_exe);
  EXPECT_EQ(s.search_zip, before.search_zip);
  EXPECT_EQ(s.pass_contentid, before.pass_contentid);
  EXPECT_EQ(s.full_rename, before.full_rename);
  EXPECT_EQ(s.use_syslog, before.use_syslog);
  EXPECT_EQ(s.generic_name, before.generic_name);
  EXPECT_EQ(s.new_extension, before.new_extension);
  EXPECT_EQ(s.new_mime_type, before.new_mime_type);
  EXPECT_EQ(s.subj_exec, before.subj_exec);
  EXPECT_EQ(s.add_subject, before.add_subject);
  EXPECT_EQ(s.htmlwarn_pos, before.htmlwarn_pos);
  EXPECT_EQ(s.warning_text, before.warning_text);
  EXPECT_EQ(s.warning_html, std::string());  // the one left unset
  EXPECT_EQ(s.add_header, before.add_header);
  EXPECT_EQ(s.banned_files, before.banned_files);
  EXPECT_EQ(s.goodlist, before.goodlist);
  EXPECT_EQ(s.badlist, before.badlist);
}

// A list without entries gets the built-in one appended after whatever text
// it has; the test counts entries, not bytes.
TEST(ApplyDefaults, ListsWithoutEntries) {
  struct Case {
    HeapText Settings::*list;
    HeapText configured;
    std::string expected;
  } cases[] = {
      {&Settings::goodlist, ",", std::string(",\n") + kDefaultGoodlist},
      {&Settings::badlist, " \n\t", std::string(" \n\t\n") + kDefaultBadlist},
      {&Settings::badlist, "", std::string("\n") + kDefaultBadlist},
      {&Settings::banned_files, ",", ",\n"},
      {&Settings::banned_files, std::nullopt, ""},
      {&Settings::goodlist, "\r", "\r"},  // a carriage return is an entry of its own
  };
  for (const auto& c : cases) {
    Settings s;
    s.*c.list = c.configured;
    apply_defaults(s);
    EXPECT_EQ(s.*c.list, c.expected) << (c.configured ? *c.configured : "(absent)");
  }
}

}  // namespace
}  // namespace qm
