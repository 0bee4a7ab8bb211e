#include "config/config_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/settings_report.h"
#include "core/directive_table.h"
#include "support/program_runner.h"

namespace qm {
namespace {

TEST(ParseYesNo, OnlyTheBeginningCounts) {
  struct Case {
    std::string_view value;
    YesNo expected;
  } cases[] = {
      {"yes", YesNo::yes},     {"YES", YesNo::yes},        {"Yes please", YesNo::yes}, {"1", YesNo::yes},
      {"10", YesNo::yes},      {"no", YesNo::no},          {"None", YesNo::no},        {"nope", YesNo::no},
      {"0", YesNo::no},        {"01", YesNo::no},          {"true", YesNo::undefined}, {"on", YesNo::undefined},
      {"y", YesNo::undefined}, {"ye", YesNo::undefined},   {"off", YesNo::undefined},  {"n", YesNo::undefined},
      {"", YesNo::undefined},  {" yes", YesNo::undefined},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_yes_no(c.value), c.expected) << '"' << c.value << '"';
}

// One read of a configuration file with the given bytes.
struct ConfigRead {
  bool ok = false;
  std::string err;
  Settings settings;
};

ConfigRead read_config(const std::string& bytes) {
  qmtest::TempDir dir;
  const std::string path = dir.file("quillmoth.conf", bytes);
  ConfigRead r;
  r.settings.config_file = path.c_str();
  testing::internal::CaptureStderr();
  r.ok = read_config_file(r.settings);
  r.err = testing::internal::GetCapturedStderr();
  r.settings.config_file = nullptr;  // the path dies with the directory
  return r;
}

bool nothing_set(const Settings& s) {
  for (const Directive& d : directives()) {
    const bool set = d.kind == DirectiveKind::choice ? std::string(d.choice_name(s)) != d.default_text
                     : d.yes_no                      ? s.*d.yes_no != YesNo::undefined
                     : d.text                        ? !(s.*d.text).empty()
                                                     : bool(s.*d.heap);
    if (set) return false;
  }
  return true;
}

// Every directive of the table is read into its field, and shown by the
// settings report once it has a value (a choice: its default word is read;
// the report shows it where the choice is always shown).
TEST(ReadConfigFile, EveryDirectiveOfTheTable) {
  for (const Directive& d : directives()) {
    const bool is_switch = d.kind == DirectiveKind::yes_no;
    const bool is_choice = d.kind == DirectiveKind::choice;
    const std::string value = is_switch ? "yes" : is_choice ? d.default_text : "some value";
    ConfigRead r = read_config(std::string(d.name) + " " + value + "\n");
    ASSERT_TRUE(r.ok) << d.name << ": " << r.err;
    if (is_switch)
      EXPECT_EQ(r.settings.*d.yes_no, YesNo::yes) << d.name;
    else if (is_choice)
      EXPECT_EQ(d.choice_name(r.settings), value) << d.name;
    else if (d.text)
      EXPECT_EQ(r.settings.*d.text, value) << d.name;
    else
      EXPECT_EQ(r.settings.*d.heap, value) << d.name;
    if (is_choice && d.shown == Shown::when_set) continue;
    if (is_switch) r.settings.*d.yes_no = d.default_switch == YesNo::yes ? YesNo::no : YesNo::yes;
    apply_defaults(r.settings);
    testing::internal::CaptureStderr();
    print_settings(r.settings);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("\n  " + std::string(d.name) + ": "), std::string::npos) << d.name << " not reported";
  }
}

TEST(ReadConfigFile, ExampleFileUpToItsError) {
  const ConfigRead r = read_config(
      "# policy for the mail server\n"
      "\n"
      "delete_exe = no\n"
      "KILL_EXE yes\n"
      "new_extension=blocked\n"
      "badlist EXE, COM, SCR\n"
      "badlist PIF\n"
      "warning_text One attachment was removed.\n"
      "subj_banned [banned]\n"
      "search_zip maybe\n"
      "full_rename no\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err, "Configuration file syntax error, line 10: search_zip maybe\n\n");
  const Settings& s = r.settings;
  EXPECT_EQ(s.delete_exe, YesNo::no);
  EXPECT_EQ(s.kill_exe, YesNo::yes);
  EXPECT_EQ(s.new_extension, "blocked");
  EXPECT_EQ(s.badlist, "EXE, COM, SCR\nPIF");
  EXPECT_EQ(s.warning_text, "One attachment was removed.");
  EXPECT_EQ(s.subj_banned, "[banned]");
  EXPECT_EQ(s.search_zip, YesNo::undefined);
  EXPECT_EQ(s.full_rename, YesNo::undefined);  // reading stopped at the error
}

TEST(ReadConfigFile, NothingToSet) {
  for (const char* bytes : {"", "# only\n\n  # comments\n\t\n\r\n", "\n\n# no line end"}) {
    const ConfigRead r = read_config(bytes);
    EXPECT_TRUE(r.ok) << bytes;
    EXPECT_EQ(r.err, "") << bytes;
    EXPECT_TRUE(nothing_set(r.settings)) << bytes;
  }
}

TEST(ReadConfigFile, ValueIsEverythingAfterTheSeparator) {
  const ConfigRead r = read_config(
      "generic_name my file.dat\n"
      "subj_exec [exe]  \n"
      "add_subject [filtered] # note\n"
      "new_mime_type\t=  ==application/x-blocked\r\n"
      "warning_text\tkept\r\n"
      "  \t# a comment after blanks\n"
      "use_syslog=YES\n"
      "delete_exe 1\n"
      "search_zip None\n"
      "subj_deleted #\n"
      "Quarantine_Dir = /var/spool/quillmoth quarantine\n");
  ASSERT_TRUE(r.ok) << r.err;
  const Settings& s = r.settings;
  EXPECT_EQ(s.generic_name, "my file.dat");
  EXPECT_EQ(s.subj_exec, "[exe]  ");  // blanks before a line end stay
  EXPECT_EQ(s.add_subject, "[filtered] # note");
  EXPECT_EQ(s.new_mime_type, "application/x-blocked");
  EXPECT_EQ(s.warning_text, "kept");
  EXPECT_EQ(s.use_syslog, YesNo::yes);
  EXPECT_EQ(s.delete_exe, YesNo::yes);
  EXPECT_EQ(s.search_zip, YesNo::no);
  EXPECT_EQ(s.subj_deleted, "#");
  EXPECT_EQ(s.quarantine_dir, "/var/spool/quillmoth quarantine");
}

// log_format takes one of its two names, in any letter case, and nothing else.
TEST(ReadConfigFile, LogFormat) {
  const struct {
    const char* line;
    bool ok;
    LogFormat format;
  } cases[] = {
      {"log_format json\n", true, LogFormat::json},
      {"LOG_FORMAT = JSON\n", true, LogFormat::json},
      {"log_format json\nlog_format keyvalue\n", true, LogFormat::keyvalue},
      {"log_format xml\n", false, LogFormat::keyvalue},
      {"log_format json \t\n", true, LogFormat::json},
      {"log_format jsonl\n", false, LogFormat::keyvalue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const ConfigRead r = read_config(c.line);
    EXPECT_EQ(r.ok, c.ok) << r.err;
    EXPECT_EQ(r.settings.log_format, c.format);
  }
}

TEST(ReadConfigFile, LastLineWithoutLineEnd) {
  ConfigRead r = read_config("new_extension blocked \t ");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.settings.new_extension, "blocked");

  // Blanks only: skipped like a blank line, also when they fill a whole piece.
  for (const std::string& last : {std::string(" \t "), std::string(511, '\t')}) {
    r = read_config("kill_exe yes\n" + last);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.settings.kill_exe, YesNo::yes);
  }
}

TEST(ReadConfigFile, RepeatedKeys) {
  const ConfigRead r = read_config(
      "generic_name first.dat\n"
      "warning_text Line one.\n"
      "generic_name second.dat\n"
      "warning_text Line two.\n"
      "banned_files a.exe\n"
      "banned_files ,\n"
      "delete_exe no\n"
      "delete_exe yes\n"
      "banned_types exe, iso\n"
      "banned_types LNK\n"
      "encrypted_archives delete\n"
      "encrypted_archives Rename\n"
      "unchecked_archives DELETE\n");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.settings.banned_types, "exe, iso\nLNK");
  EXPECT_EQ(r.settings.encrypted_archives, ArchivePolicy::rename);
  EXPECT_EQ(r.settings.unchecked_archives, ArchivePolicy::delete_);
  EXPECT_EQ(r.settings.generic_name, "second.dat");
  EXPECT_EQ(r.settings.warning_text, "Line one.\nLine two.");
  EXPECT_EQ(r.settings.banned_files, "a.exe\n,");
  EXPECT_EQ(r.settings.delete_exe, YesNo::yes);
}

TEST(ReadConfigFile, SyntaxErrorsShowTheLineAsTrimmed) {
  struct Case {
    std::string bytes;
    std::string err;
  } cases[] = {
      {"new_extension=\n", "line 1: new_extension=\n\n"},
      {"new_extension = \t \n", "line 1: new_extension = \t \n\n"},
      {"new_extension\r\n", "line 1: new_extension\r\n\n"},
      {"delete_exe false\n", "line 1: delete_exe false\n\n"},
      {"kill_exe maybe", "line 1: kill_exe maybe\n"},  // no line end to show
      {"search_zip maybe\r\n", "line 1: search_zip maybe\r\n\n"},
      {"encrypted_archives kill\n", "line 1: encrypted_archives kill\n\n"},
      {"unchecked_archives passed\n", "line 1: unchecked_archives passed\n\n"},
      {"unknown_key value\n", "line 1: unknown_key value\n\n"},
      {"delete_exe_x yes\n", "line 1: delete_exe_x yes\n\n"},
      {"=blocked\n", "line 1: =blocked\n\n"},
      {"   lonely   \n", "line 1: lonely   \n\n"},
      {"lonely   ", "line 1: lonely\n"},
      {"# comment\n\n  \n\r\nbadlist EXE\nsubj_exec\n", "line 6: subj_exec\n\n"},
      // 600 blanks: the first 511 are a piece without a line end, but not the
      // last line of the file, so nothing is left of it to split.
      {std::string(600, ' ') + "\nkill_exe yes\n", "line 1: \n"},
  };
  for (const auto& c : cases) {
    const ConfigRead r = read_config(c.bytes);
    EXPECT_FALSE(r.ok) << c.bytes;
    EXPECT_EQ(r.err, "Configuration file syntax error, " + c.err) << c.bytes;
  }
}

TEST(ReadConfigFile, LongLineIsReadInPiecesOf511Bytes) {
  // 600 characters: the first 511 are a directive, the rest a line of its own.
  const std::string head = "generic_name ";
  const std::string rest(600 - head.size(), 'x');
  ConfigRead r = read_config(head + rest + "\n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.settings.generic_name, std::string(511 - head.size(), 'x'));
  EXPECT_EQ(r.err, "Configuration file syntax error, line 2: " + std::string(89, 'x') + "\n\n");

  // Exactly 511 characters: the line feed is read as a blank line of its own,
  // and the next line counts from there.
  r = read_config(head + std::string(511 - head.size(), 'y') + "\nbogus\n");
  EXPECT_EQ(r.settings.generic_name.size(), 511 - head.size());
  EXPECT_EQ(r.err, "Configuration file syntax error, line 3: bogus\n\n");
}

TEST(ReadConfigFile, FilesThatCannotBeRead) {
  qmtest::TempDir dir;
  struct Case {
    std::string path;
    std::string err;
  } cases[] = {
      {dir.path() + "/missing.conf", dir.path() + "/missing.conf: No such file or directory\n"},
      // A directory opens but cannot be read; it must not pass for an empty file.
      {dir.path(), dir.path() + ": Is a directory\n"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.config_file = c.path.c_str();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(read_config_file(s)) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
  }

  Settings no_path;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_config_file(no_path));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Configuration file: undefined\n");
}

// A file that exists but cannot be opened ends the run; it never falls back
// to the defaults. The superuser reads any file, so the child runs as nobody.
// Whether every directory on the way to `dir` lets anyone through.
bool reachable_by_anyone(const std::string& dir) {
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

TEST(ReadConfigFile, FileWithoutReadPermissionEndsTheRun) {
  qmtest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string path = dir.file("locked.conf", "delete_exe no\n");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  qmtest::ProgramRun run;
  run.args = {"-s", "-c", path};
  if (::geteuid() == 0) {
    // Root reads any file: the run drops to an unprivileged user, who must
    // reach the program wherever the build lies, so it runs from a copy.
    if (!reachable_by_anyone(dir.path()))
      GTEST_SKIP() << "an unprivileged user cannot enter " << dir.path() << " (set TMPDIR to a directory anyone can enter)";
    const char* other = std::getenv("QM_TEST_BINARY");
    run.binary = dir.path() + "/quillmoth";
    std::filesystem::copy_file(other && *other ? other : QM_BINARY, run.binary);
    ASSERT_EQ(::chmod(run.binary.c_str(), 0755), 0);
    run.in_child = [] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(126);
    };
  }
  const qmtest::ProgramResult result = qmtest::run_quillmoth(run);
  EXPECT_EQ(result.err, path + ": Permission denied\n");
  EXPECT_EQ(result.status, 255);
}

}  // namespace
}  // namespace qm
