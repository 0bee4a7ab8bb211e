#include "policy/rename.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "policy/policy_fixtures.h"

namespace qm {
namespace {

struct RenameCase {
  std::string name;
  YesNo full_rename;
  const char* new_extension;  // nullptr: the default
  FilterAction action;
  std::string renamed;
};

TEST(RenameAttachment, NameTable) {
  const std::string long_stem(503, 'a');  // with ".exe": 507 bytes
  const RenameCase cases[] = {
      {"setup.exe", YesNo::yes, nullptr, FilterAction::rename, "setup_exe.bad"},
      {"archive.tar.exe", YesNo::yes, nullptr, FilterAction::rename, "archive_tar_exe.bad"},
      {"archive.tar.exe", YesNo::no, nullptr, FilterAction::rename, "archive.tar_exe.bad"},
      {"README", YesNo::yes, nullptr, FilterAction::rename, "README.bad"},
      {"README", YesNo::no, nullptr, FilterAction::rename, "README.bad"},
      {"setup.exe", YesNo::yes, "#", FilterAction::rename, "setup_exe"},
      {"setup.exe", YesNo::yes, "##", FilterAction::rename, "setup_exe.##"},
      {"a..b.", YesNo::no, "txt", FilterAction::rename, "a..b_.txt"},
      {"archive.tar.exe", YesNo::yes, nullptr, FilterAction::delete_, "archive_tar_exe.bad"},
      {long_stem + ".exe", YesNo::yes, nullptr, FilterAction::rename, long_stem + "_exe.bad"},  // 511
      {long_stem + "a.exe", YesNo::yes, nullptr, FilterAction::rename, long_stem + "a_exe"},    // 512 would not fit
      {long_stem + ".exe", YesNo::yes, "bads", FilterAction::rename, long_stem + "_exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " full_rename " << yes_no_name(c.full_rename) << " extension "
                                    << (c.new_extension ? c.new_extension : "default"));
    RunState run = qmtest::policy_run(FilterMode::badlist, c.action, {}, [&](Settings& s) {
      s.full_rename = c.full_rename;
      if (c.new_extension) s.new_extension.assign(c.new_extension);
    });
    PartHeader h;
    h.content_type.assign("application/x-msdownload");
    h.filename.value.assign(c.name);
    h.current = NameSlot::filename;

    rename_attachment(run, h, c.action);
    EXPECT_EQ(h.filename.value, c.renamed);
    EXPECT_EQ(h.filename.old_value, c.name);
    EXPECT_EQ(h.content_type, "application/unknown");
    EXPECT_TRUE(h.name.value.empty() && h.name.old_value.empty());  // the other slot stays as it was
  }
}

TEST(RenameAttachment, MediaTypeReplacedEvenWhenAbsent) {
  RunState run = qmtest::policy_run(FilterMode::all, FilterAction::rename, {},
                                    [](Settings& s) { s.new_mime_type.assign("text/plain"); });
  PartHeader h;
  h.name.value.assign("x");
  h.current = NameSlot::name;
  rename_attachment(run, h, run.settings.filter_action);
  EXPECT_EQ(h.content_type, "text/plain");
  EXPECT_EQ(h.name.value, "x.bad");
}

// A name whose charset writes ASCII otherwise goes back in UTF-8: an
// extended value keeps its language, encoded words name utf-8, and a name
// that did not convert is left empty for the generic name.
TEST(RenameAttachment, RewriteInUtf8) {
  struct Case {
    std::string_view value;
    int extended;
    char encoding;
    std::string_view utf8;
    std::string_view renamed;
    std::string_view charset;
  };
  const std::string too_long(Text512::kCapacity - 6, 'a');  // 505 + utf-8'' > 511
  const Case cases[] = {
      {"utf-7'fr'x+AC4-exe", 1, 0, "x.exe", "utf-8'fr'x_exe.bad", "utf-7"},
      {"x+AC4-exe", 0, 'Q', "x.exe", "x_exe.bad", "utf-8"},
      {"\xA7\x4B\x85\xA7\x85", 0, 'B', "x.exe", "x_exe.bad", "utf-8"},
      {"x\xFF.exe", 0, 'Q', "", "", "utf-7"},
      {"utf-7''a.exe", 1, 0, too_long, "", "utf-7"},  // the prefix would take it past the field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    RunState run = qmtest::policy_run(FilterMode::badlist);
    PartHeader h;
    h.name.value.assign(c.value);
    h.name.extended = c.extended;
    h.name.form = c.extended ? NameForm::continuation : NameForm::encoded_words;
    h.name.encoding = c.encoding;
    h.name.charset.assign("utf-7");  // the last word's, kept only where words were decoded
    h.current = NameSlot::name;

    rename_attachment(run, h, FilterAction::rename, {true, c.utf8});
    EXPECT_EQ(h.name.value, c.renamed);
    EXPECT_EQ(h.name.old_value, c.value);
    EXPECT_EQ(h.name.charset, c.charset);
    EXPECT_EQ(h.content_type, "application/unknown");
  }
}

// Kill is carried out before any change: the event names kill and the
// name as it came, and the message is marked killed.
TEST(RenameAttachment, KillMarksTheMessageBeforeRewriting) {
  RunState run = qmtest::policy_run(FilterMode::badlist, FilterAction::kill);
  qmtest::RecordingLog log;
  run.log = &log;
  PartHeader h;
  h.name.value.assign("setup.exe");
  h.current = NameSlot::name;
  rename_attachment(run, h, run.settings.filter_action);
  EXPECT_EQ(log.lines, std::vector<std::string>{"kill \"setup.exe\""});
  EXPECT_TRUE(run.killed);
  EXPECT_EQ(h.name.value, "setup.exe");
  EXPECT_EQ(run.counters.filtered_count, 1);
}

}  // namespace
}  // namespace qm
