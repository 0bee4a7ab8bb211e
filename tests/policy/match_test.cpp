#include "policy/match.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "policy/policy_fixtures.h"

namespace qm {
namespace {

using qmtest::policy_run;
using qmtest::PolicyLists;
constexpr auto all = FilterMode::all;
constexpr auto bad = FilterMode::badlist;
constexpr auto good = FilterMode::goodlist;
constexpr auto rename_ = FilterAction::rename;
constexpr auto delete_ = FilterAction::delete_;
constexpr auto kill = FilterAction::kill;

// One name judged under one policy: the answer, the action it gives (the
// configured one when it does not match) and whether it is banned.
struct NameCase {
  FilterMode mode;
  FilterAction configured;
  PolicyLists lists;
  std::string_view name;
  bool zip;
  int matches;
  FilterAction action;
  int banned;
};

TEST(MatchName, PolicyTable) {
  const NameCase cases[] = {
      // Mode all: any non-empty name, banned list not consulted.
      {all, rename_, {}, "LETTER.DOC", false, 1, rename_, 0},
      {all, rename_, {}, "README", false, 1, rename_, 0},
      {all, rename_, {}, "", false, 0, rename_, 0},
      {all, rename_, {"x.exe/k"}, "x.exe", false, 1, rename_, 0},
      // Default bad-list, judged by the last extension, ASCII case folded.
      {bad, rename_, {}, "Virus.ExE", false, 1, rename_, 0},
      {bad, rename_, {}, "report.pdf", false, 0, rename_, 0},
      {bad, rename_, {}, "archive.tar.gz", false, 0, rename_, 0},
      {bad, rename_, {nullptr, "gz"}, "archive.tar.gz", false, 1, rename_, 0},
      {bad, rename_, {nullptr, "tar"}, "archive.tar.gz", false, 0, rename_, 0},
      {bad, rename_, {}, "README", false, 0, rename_, 0},
      {bad, rename_, {}, "", false, 0, rename_, 0},
      {bad, rename_, {}, "setup.", false, 0, rename_, 0},
      {bad, rename_, {}, "x.exe \t", true, 1, rename_, 0},                    // blanks around the extension go
      {bad, rename_, {nullptr, "\xE4xe"}, "x.\xC4XE", false, 0, rename_, 0},  // no folding above 0x7F
      // Action letters: the second applies inside ZIP archives only.
      {bad, kill, {nullptr, "EXE/r/d"}, "x.exe", false, 1, rename_, 0},
      {bad, kill, {nullptr, "EXE/r/d"}, "x.exe", true, 1, delete_, 0},
      {bad, kill, {nullptr, "EXE/d"}, "x.exe", false, 1, delete_, 0},
      {bad, kill, {nullptr, "EXE/d"}, "x.exe", true, 1, delete_, 0},
      {bad, kill, {nullptr, "EXE/x"}, "x.exe", false, 1, kill, 0},
      {bad, kill, {nullptr, "EXE/"}, "x.exe", true, 1, kill, 0},
      {bad, kill, {nullptr, "EXE//d"}, "x.exe", false, 1, kill, 0},
      {bad, kill, {nullptr, "EXE//d"}, "x.exe", true, 1, delete_, 0},
      {bad, kill, {nullptr, "EXE/r/"}, "x.exe", true, 1, kill, 0},  // empty second letter: no fallback
      {bad, rename_, {nullptr, "EXE/Kill"}, "x.exe", false, 1, kill, 0},
      {bad, rename_, {nullptr, "com/k, EXE/D, exe/k"}, "x.exe", false, 1, delete_, 0},  // first equal entry
      {bad, rename_, {nullptr, "exe/k"}, "x.exe.txt", false, 0, rename_, 0},            // no letter without a match
      // Good-list: whole entries, slash included; a name without a dot never matches.
      {good, rename_, {}, "photo.jpg", false, 1, rename_, 0},
      {good, rename_, {}, "LETTER.DOC", false, 0, rename_, 0},
      {good, rename_, {}, "README", false, 0, rename_, 0},
      {good, kill, {nullptr, nullptr, "doc/r"}, "a.doc", false, 1, kill, 0},
      {good, kill, {nullptr, nullptr, "doc/r"}, "a.DOC/R", false, 0, kill, 0},
      // Banned names: whole names, substrings, letters; counted at the hit.
      {bad, rename_, {"invoice.zip/k"}, "INVOICE.ZIP", false, 1, kill, 1},
      {good, rename_, {"invoice.zip/k"}, "INVOICE.ZIP", false, 1, kill, 1},
      {bad, rename_, {"invoice.zip/k"}, "my-invoice.zip", false, 0, rename_, 0},
      {good, rename_, {"invoice.zip/k"}, "my-invoice.zip", false, 0, rename_, 0},
      {bad, rename_, {"/invoice"}, "my-invoice.zip", false, 1, rename_, 1},
      {good, rename_, {"/invoice"}, "INVOICE.ZIP", false, 1, rename_, 1},
      {good, delete_, {"/invoice/k"}, "Invoices 2024", false, 1, kill, 1},
      {bad, rename_, {"/"}, "notes", false, 1, rename_, 1},
      {bad, rename_, {"/"}, "", false, 0, rename_, 0},
      {bad, rename_, {"//d"}, "a.txt", false, 1, delete_, 1},
      {good, rename_, {"x.txt"}, "dir/x.txt", true, 0, rename_, 0},  // the whole stored path counts
      {good, rename_, {"/x.txt/d"}, "dir/x.txt", true, 1, delete_, 1},
      {bad, rename_, {"/secret"}, "secret.doc", true, 1, rename_, 1},
      {bad, rename_, {"other.txt,, /evil/d\n/vil/k"}, "evil.txt", false, 1, delete_, 1},
      {bad, rename_, {"\xC4rger.txt"}, "\xE4rger.txt", false, 0, rename_, 0},
      // What readers drop around a name or its extension is not judged.
      {bad, rename_, {}, "x.exe\v", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe\f", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe\x1F", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe\x7F", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe\xC2\xA0", false, 1, rename_, 0},              // U+00A0
      {bad, rename_, {}, "x.exe\xE3\x80\x80", false, 1, rename_, 0},          // U+3000
      {bad, rename_, {}, "x.exe\xE2\x80\x8A\xC2\x85", false, 1, rename_, 0},  // U+200A, U+0085
      {bad, rename_, {}, "x.exe. \v\xE2\x80\x83.", false, 1, rename_, 0},
      {bad,
       rename_,
       {},
       "x.\v\xC2\xA0"
       "exe",
       false,
       1,
       rename_,
       0},
      {bad, rename_, {}, "'x.exe'", false, 1, rename_, 0},
      {bad, rename_, {}, "\"x.exe\"", false, 1, rename_, 0},
      {bad, rename_, {}, "<x.exe>", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe'.\t", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe\xC2", false, 0, rename_, 0},          // half a character stays
      {bad, rename_, {}, "x.exe\xA0", false, 0, rename_, 0},          // a Latin-1 byte is no UTF-8 space
      {bad, rename_, {}, "x.exe\xE2\x80\x8B", false, 0, rename_, 0},  // U+200B is no white space
      {bad, rename_, {}, "x.'exe", false, 0, rename_, 0},             // quotes count only around the name
      {bad, rename_, {"invoice.zip"}, "'invoice.zip'\v", false, 1, rename_, 1},
      {good, rename_, {}, "letter.doc\xC2\xA0", false, 0, rename_, 0},
      {all, rename_, {}, "\v", false, 1, rename_, 0},  // still a name in mode all
      // Names as Windows saves them: without an NTFS stream suffix and the dots
      // and spaces it leaves at the end.
      {bad, rename_, {}, "x.exe::$DATA", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe::$data", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe. ::$Data.", false, 1, rename_, 0},
      {bad, rename_, {}, "x.exe::$DATA::$DATA", false, 1, rename_, 0},
      {bad, kill, {"x.exe/d"}, "x.exe::$DATA", false, 1, delete_, 1},
      {bad, rename_, {}, "x.exe:$DATA", false, 0, rename_, 0},  // one colon is another stream name
      {bad, rename_, {}, "x.exe::$DATAX", false, 0, rename_, 0},
      {bad, rename_, {}, "x.exe$DATA", false, 0, rename_, 0},
      {bad, rename_, {}, "x.txt::$DATA", false, 0, rename_, 0},
      {good, rename_, {}, "x.pdf::$DATA", false, 1, rename_, 0},  // as written, the extension is no good one
      // A mode outside the table lets every name with an extension through.
      {static_cast<FilterMode>(7), rename_, {}, "a.txt", false, 1, rename_, 0},
      {static_cast<FilterMode>(7), rename_, {}, "README", false, 0, rename_, 0},
  };
  for (const auto& c : cases) {
    RunState run = policy_run(c.mode, c.configured, c.lists);
    const std::string banned = *run.settings.banned_files;
    const std::string badlist = *run.settings.badlist;
    const std::string goodlist = *run.settings.goodlist;
    SCOPED_TRACE(testing::Message() << "name '" << c.name << "' mode " << filter_mode_name(c.mode) << " zip " << c.zip
                                    << " lists " << banned << " | " << badlist << " | " << goodlist);

    const Verdict v = match_name(run, c.name, c.zip);
    EXPECT_EQ(v.matched, c.matches != 0);
    EXPECT_EQ(v.matched ? v.action : c.configured, c.action);
    EXPECT_EQ(v.banned, c.banned != 0);
    EXPECT_EQ(run.counters.banned_count, 0);  // the judgement counts nothing
    EXPECT_EQ(run.counters.filtered_count, 0);
    EXPECT_EQ(*run.settings.banned_files, banned);
    EXPECT_EQ(*run.settings.badlist, badlist);
    EXPECT_EQ(*run.settings.goodlist, goodlist);
  }
}

// Both names of one part: which slot is chosen, and what each slot holds
// afterwards (trimmed always, renamed only when chosen on a match).
struct PartCase {
  std::string_view name;
  std::string_view filename;
  int matches;
  NameSlot current;
  std::string_view name_after;
  std::string_view filename_after;
};

TEST(MatchAttachment, SlotChoiceTrimAndRename) {
  const PartCase cases[] = {
      {"a.txt", "b.exe", 1, NameSlot::filename, "a.txt", "b_exe.bad"},
      {"a.exe", "b.exe", 1, NameSlot::name, "a_exe.bad", "b.exe"},
      {"a.txt", "b.doc", 0, NameSlot::filename, "a.txt", "b.doc"},
      {"a.txt", "", 0, NameSlot::name, "a.txt", ""},
      {"", "", 0, NameSlot::name, "", ""},
      {"", " b.exe", 1, NameSlot::filename, "", "b_exe.bad"},
      {" \tvirus.exe. .\t ", "", 1, NameSlot::name, "virus_exe.bad", ""},
      {"a.exe", "  b.doc..", 1, NameSlot::name, "a_exe.bad", "b.doc"},
      {"  .  ", "\t", 0, NameSlot::name, "", ""},
      {"a.txt", "b.exe::$DATA", 1, NameSlot::filename, "a.txt", "b_exe::$DATA.bad"},  // renamed as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "name '" << c.name << "' filename '" << c.filename << "'");
    RunState run = policy_run(FilterMode::badlist);
    PartHeader h;
    h.content_type.assign("application/octet-stream");
    h.name.value.assign(c.name);
    h.filename.value.assign(c.filename);

    EXPECT_EQ(match_attachment(run, h).matched, c.matches != 0);
    EXPECT_EQ(h.current, c.current);
    EXPECT_EQ(h.name.value, c.name_after);
    EXPECT_EQ(h.filename.value, c.filename_after);
    EXPECT_EQ(h.content_type, c.matches ? "application/unknown" : "application/octet-stream");
    EXPECT_EQ(run.counters.filtered_count, 0);  // counting is the caller's event
  }
}

// A name in a named charset, judged as readers decode it and as its bytes
// stand; what the chosen slot holds afterwards shows how it is written back.
struct CharsetCase {
  std::string_view value;
  NameForm form;
  int extended;
  std::string_view charset;
  char encoding;
  int matches;
  std::string_view value_after;  // empty: the generic name goes out
  std::string_view charset_after;
};

TEST(MatchAttachment, NameAsReadersDecodeIt) {
  constexpr auto words = NameForm::encoded_words;
  constexpr auto sections = NameForm::continuation;
  const CharsetCase cases[] = {
      // ASCII kept as itself: decided on the decoded name, written back as the bytes stand.
      {"x.exe\xA0", words, 0, "iso-8859-1", 'Q', 1, "x_exe\xA0.bad", "iso-8859-1"},
      {"x.exe\xC2\xA0", words, 0, "utf-8", 'B', 1, "x_exe\xC2\xA0.bad", "utf-8"},
      {"iso-8859-1'de'x.exe\xA0", sections, 1, "", 0, 1, "iso-8859-1'de'x_exe\xA0.bad", ""},
      {"koi8-r''report.pdf", sections, 1, "", 0, 0, "koi8-r''report.pdf", ""},
      // ASCII written otherwise: the new name goes back in UTF-8.
      {"utf-7''x+AC4-exe", sections, 1, "", 0, 1, "utf-8''x_exe.bad", ""},
      {"UTF-7'en'r+AOk-sum+AOk-.exe", sections, 1, "", 0, 1, "utf-8'en'r\xC3\xA9sum\xC3\xA9_exe.bad", ""},
      {"x+AC4-exe", words, 0, "utf-7", 'Q', 1, "x_exe.bad", "utf-8"},
      {"\xA7\x4B\x85\xA7\x85", words, 0, "cp500", 'B', 1, "x_exe.bad", "utf-8"},
      {"x+AC4-pdf", words, 0, "utf-7", 'Q', 0, "x+AC4-pdf", "utf-7"},  // no match: left as it came
      {"x\xFF.exe", words, 0, "utf-7", 'Q', 1, "", "utf-7"},           // matched on its bytes, does not convert
      // ASCII with zero bytes: the decoded name lost them, so it is taken for a match.
      {"\xFF\xFEx", words, 0, "utf-16", 'B', 1, "", "utf-16"},
      {"utf-16le''x.pdf", sections, 1, "", 0, 1, "", ""},
      {"", words, 0, "utf-16be", 'B', 1, "", "utf-16be"},  // cut at its first zero byte
      {"", words, 0, "utf-8", 'B', 0, "", "utf-8"},
      // Pieces that join into an encoded word: judged as readers decode them.
      {"=?utf-8?Q?x.exe?=", NameForm::plain, 0, "", 0, 1, "=?utf-8?Q?x_exe?=.bad", ""},
      {"=?utf-8?Q?x.exe?=", sections, 0, "", 0, 1, "=?utf-8?Q?x_exe?=.bad", ""},
      {"=?utf-7?Q?x+AC4-exe?=", NameForm::plain, 0, "", 0, 1, "=?utf-7?Q?x+AC4-exe?=.bad", ""},
      {"=?utf-8?Q?x.pdf?=", NameForm::plain, 0, "", 0, 0, "=?utf-8?Q?x.pdf?=", ""},
      // A charset iconv does not know: the bytes decide.
      {"x+AC4-exe", words, 0, "x-unknown", 'Q', 0, "x+AC4-exe", "x-unknown"},
      {"x-unknown''x.exe", sections, 1, "", 0, 1, "x-unknown''x_exe.bad", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "value '" << c.value << "' charset '" << c.charset << "'");
    RunState run = policy_run(FilterMode::badlist);
    PartHeader h;
    NameParam& slot = h.filename;
    slot.value.assign(c.value);
    slot.form = c.form;
    slot.extended = c.extended;
    slot.charset.assign(c.charset);
    slot.encoding = c.encoding;

    EXPECT_EQ(match_attachment(run, h).matched, c.matches != 0);
    EXPECT_EQ(h.current, c.matches || !c.value.empty() ? NameSlot::filename : NameSlot::name);
    EXPECT_EQ(slot.value, c.value_after);
    EXPECT_EQ(slot.charset, c.charset_after);
    if (c.matches) {
      EXPECT_EQ(slot.old_value, c.value);
    }
  }
}

// Words in several charsets cannot be judged from their joined bytes: the
// name goes under the generic name, whatever it seems to be.
TEST(MatchAttachment, WordsInSeveralCharsetsGoUnderTheGenericName) {
  RunState run = policy_run(FilterMode::badlist);
  PartHeader h;
  h.filename.value.assign("x+AC4-exe");
  h.filename.form = NameForm::encoded_words;
  h.filename.charset.assign("utf-8");
  h.filename.encoding = 'Q';
  h.filename.mixed_charsets = 1;
  EXPECT_TRUE(match_attachment(run, h).matched);
  EXPECT_EQ(h.current, NameSlot::filename);
  EXPECT_EQ(h.filename.value, "");
}

// A name is also judged as the readers that cut it keep it; one that
// matches only so goes under the generic name (its slot is emptied).
TEST(MatchAttachment, NameAsReadersCutIt) {
  const struct {
    std::string name;
    int matches;
  } cases[] = {
      {std::string(124, 'a') + ".exe" + std::string(50, 'b') + ".txt", 1},  // 128 bytes kept
      {std::string(251, 'a') + ".exe" + std::string(50, 'b') + ".txt", 1},  // 255 bytes kept
      {std::string(123, 'a') + ".exe" + std::string(50, 'b') + ".txt", 0},  // neither cut ends in .exe
      {"x.exe;.txt", 1},
      {"x.exe\".txt", 1},
      {"x.exe\r.txt", 1},
      {";x.txt", 0},
      {"x.txt;y.doc", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run = policy_run(FilterMode::badlist);
    PartHeader h;
    h.filename.value.assign(c.name);
    EXPECT_EQ(match_attachment(run, h).matched, c.matches != 0);
    EXPECT_EQ(h.filename.value, c.matches ? "" : c.name);
  }
  // In a named charset too.
  RunState run = policy_run(FilterMode::badlist);
  PartHeader h;
  h.name.value.assign("x.exe;y.txt");
  h.name.charset.assign("utf-8");
  h.name.encoding = 'Q';
  EXPECT_TRUE(match_attachment(run, h).matched);
  EXPECT_EQ(h.name.value, "");
}

// The decoded name counts for the banned list too; the bytes still do.
TEST(MatchAttachment, BannedNameInsideAnExtendedValue) {
  for (std::string_view value : {"utf-8''invoice.zip", "utf-7''invoice+AC4-zip"}) {
    SCOPED_TRACE(value);
    RunState run = policy_run(FilterMode::badlist, FilterAction::rename, {"invoice.zip/d"});
    PartHeader h;
    h.name.value.assign(value);
    h.name.form = NameForm::continuation;
    h.name.extended = 1;
    const Verdict v = match_attachment(run, h);
    EXPECT_TRUE(v.matched);
    EXPECT_EQ(run.counters.banned_count, 1);
    EXPECT_EQ(v.action, FilterAction::delete_);
  }
}

// The filename slot holds the name slot's bytes, but read as an extended
// value they are another name: it is judged on its own.
TEST(MatchAttachment, SameBytesReadOtherwiseInTheFilename) {
  RunState run = policy_run(FilterMode::badlist);
  PartHeader h;
  h.name.value.assign("utf-7''x+AC4-exe");
  h.filename.value.assign("utf-7''x+AC4-exe");
  h.filename.form = NameForm::continuation;
  h.filename.extended = 1;
  EXPECT_TRUE(match_attachment(run, h).matched);
  EXPECT_EQ(h.current, NameSlot::filename);
}

TEST(MatchAttachment, ZipEntryChoosesSecondLetterForOneEvent) {
  RunState run = policy_run(FilterMode::badlist, FilterAction::rename, {nullptr, "EXE/r/d"});
  PartHeader h;
  h.zip_entry = 1;
  h.name.value.assign("dir/x.exe");
  const Verdict v = match_attachment(run, h);
  EXPECT_TRUE(v.matched);
  EXPECT_EQ(v.action, FilterAction::delete_);
  EXPECT_EQ(h.name.old_value, "dir/x.exe");
}

// A banned entry with the kill letter kills the message before the name is
// rewritten: the event line carries the trimmed name as the message had it.
TEST(MatchAttachment, KillLetterKillsWithTrimmedName) {
  RunState run = policy_run(FilterMode::goodlist, FilterAction::rename, {"invoice.zip/k"});
  qmtest::RecordingLog log;
  run.log = &log;
  PartHeader h;
  h.filename.value.assign(" INVOICE.ZIP. ");
  EXPECT_TRUE(match_attachment(run, h).matched);
  EXPECT_EQ(log.lines, std::vector<std::string>{"kill \"INVOICE.ZIP\""});
  EXPECT_TRUE(run.killed);
}

}  // namespace
}  // namespace qm
