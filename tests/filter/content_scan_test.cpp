#include "filter/content_scan.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "archive/rar_bytes.h"
#include "archive/zip_bytes.h"
#include "support/case_name.h"
#include "support/filter_harness.h"
#include "support/program_runner.h"
#include "util/codecs.h"

namespace qm {
namespace {

using qmtest::run_filter;

const std::string kHead = "Subject: x\n\n--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n";
// kHead once a finding in its body renamed it: an unnamed part takes the generic name.
const std::string kRenamedHead =
    "Subject: x\n\n--b\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
    "\tfilename=\"filename.bad\"\nContent-Transfer-Encoding: base64\n";

std::string body_lines(int n, const char* fill = "QUJDRA==") {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(fill) + "\n";
  return s;
}

TEST(ExecutableCheck, Base64SignatureRenamesThePartAndDeletesUpToTheBoundary) {
  auto out = run_filter(kHead + "\nTVpQAAIAAAAEAA8A\nAAAA\n--b--\n");
  EXPECT_EQ(out.spool, kRenamedHead + "\n--b--\n");
  EXPECT_EQ(out.run.counters.exec_count, 1);
  EXPECT_EQ(out.run.counters.filtered_count, 1);
  EXPECT_EQ(out.run.counters.deleted_count, 1);
}

TEST(ExecutableCheck, WindowIsTenLinesFromTheLineThatEndsTheBlock) {
  // The blank line and nine body lines are looked at; the eleventh is not.
  // A finding drops the body from its first line.
  std::string seen = kHead + "\n" + body_lines(8) + "TVqQ\nAAAA\n\nafter\n";
  EXPECT_EQ(run_filter(seen).spool, kRenamedHead + "\n\nafter\n");
  std::string unseen = kHead + "\n" + body_lines(9) + "TVqQ\n";
  auto out = run_filter(unseen);
  EXPECT_EQ(out.spool, unseen);
  EXPECT_EQ(out.run.counters.exec_count, 0);
}

TEST(ExecutableCheck, SwitchedOffChecksNothing) {
  std::string m = kHead + "\nTVqQAAMA\n";
  auto out = run_filter(m, [](qmtest::RunConfig& r) {
    r.settings.delete_exe = YesNo::no;
    r.settings.kill_exe = YesNo::no;
  });
  EXPECT_EQ(out.spool, m);
  EXPECT_EQ(out.run.counters.filtered_count, 0);
}

TEST(ExecutableCheck, AFindingLeavesTheWindowOpen) {
  // The blank line that ended the first deletion stays.
  auto out = run_filter(kHead + "\nTVqQ\n\nTVoA\nAAAA\n\nend of it\n");
  EXPECT_EQ(out.spool, kRenamedHead + "\n\n\nend of it\n");
  EXPECT_EQ(out.run.counters.exec_count, 2);
  EXPECT_EQ(out.run.counters.deleted_count, 2);
}

TEST(ExecutableCheck, UuencodedSignatureAfterABeginLine) {
  auto out = run_filter("Subject: x\n\nbegin 644 notes.txt\nM35J0``\nM``\n`\nend\ntail\n");
  EXPECT_EQ(out.spool, "Subject: x\n\nbegin 600 notes.txt\nend\ntail\n");
  EXPECT_EQ(out.run.counters.exec_count, 1);
}

TEST(ExecutableCheck, Base64LineThatLooksUuencodedIsNotTaken) {
  // Characters two to four of a base64 line happen to read 35H: that shape
  // counts only after a begin line.
  const std::string m = kHead + "\nA35Hxxxx\nmore\n\n--b--\n";
  auto out = run_filter(m);
  EXPECT_EQ(out.spool, m);
  EXPECT_EQ(out.run.counters.exec_count, 0);
}

TEST(ExecutableCheck, KillExeKillsAndStopsThePass) {
  auto out = run_filter(kHead + "\nTVqQAAMA\nmore\n", [](qmtest::RunConfig& r) { r.settings.kill_exe = YesNo::yes; });
  EXPECT_EQ(out.result, 1);
  EXPECT_TRUE(out.run.killed);
  EXPECT_EQ(out.run.counters.exec_count, 0);  // the kill is the event
  EXPECT_EQ(out.run.counters.filtered_count, 1);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A fixture archive as a base64 body of 76-character lines.
std::string base64_body(const std::string& archive) {
  std::string encoded(base64_encoded_size(archive.size()) + 1, '\0');
  base64_encode(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size(), encoded.data());
  encoded.resize(base64_encoded_size(archive.size()));
  std::string lines;
  for (std::size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\n";
  return lines;
}

std::string zip_message(const char* fixture) {
  std::string archive = qmtest::read_file(std::string(QM_TEST_DIR) + "/util/fixtures/zip/" + fixture);
  EXPECT_FALSE(archive.empty()) << fixture;
  return "Message-ID: <z@x>\n\n--b\nContent-Type: application/zip\nContent-Transfer-Encoding: base64\n\n" +
         base64_body(archive) + "\n--b--\n";
}

void search_zip_verbose(qmtest::RunConfig& r) {
  r.settings.search_zip = YesNo::yes;
  r.options.verbose = 1;
}

// zip_message() with its part renamed by what its archive holds.
std::string renamed_zip_part(const std::string& m, const std::string& body) {
  const std::string type = "Content-Type: application/zip\n";
  const std::size_t at = m.find(type);
  return m.substr(0, at) +
         "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
         "\tfilename=\"filename.bad\"\nContent-Transfer-Encoding: base64\n\n" +
         body;
}

TEST(ZipSearch, DefaultActionRenamesThePartThatHoldsTheArchive) {
  const std::string m = zip_message("stored.zip");  // a.txt, b.exe
  auto out = run_filter(m, search_zip_verbose);
  const std::size_t body = m.find("\n\n", m.find("application/zip")) + 2;
  EXPECT_EQ(out.spool, renamed_zip_part(m, m.substr(body)));
  EXPECT_EQ(out.err, "rename \"b.exe\" in \"[attachment]\" in Message-ID: <z@x>\n");
  EXPECT_EQ(out.run.counters.filtered_count, 1);
  EXPECT_EQ(out.run.counters.renamed_count, 1);
}

TEST(ZipSearch, SecondActionLetterRenamesAndDeletesTheWholeBody) {
  const std::string m = zip_message("stored.zip");
  auto out = run_filter(m, [](qmtest::RunConfig& r) {
    search_zip_verbose(r);
    r.settings.badlist = "EXE/r/d";
  });
  // The message declares no multipart: the part's body runs to the end.
  EXPECT_EQ(out.spool, renamed_zip_part(m, ""));
  EXPECT_EQ(out.err, "delete \"b.exe\" in \"[attachment]\" in Message-ID: <z@x>\n");
  EXPECT_EQ(out.run.counters.deleted_count, 1);
  EXPECT_EQ(out.run.counters.filtered_count, 1);
}

TEST(ZipSearch, BannedNameInsideAnArchiveRenamesThePartOnce) {
  auto out = run_filter(zip_message("deflated.zip"), [](qmtest::RunConfig& r) {
    search_zip_verbose(r);
    r.settings.banned_files = "/readme.txt";  // a substring entry: the whole stored path holds it
  });
  EXPECT_EQ(out.err,
            "rename \"docs/readme.txt\" in \"[attachment]\" in Message-ID: <z@x>\n"
            "rename \"setup.exe\" in \"[attachment]\" in Message-ID: <z@x>\n"
            "delete \"setup.exe\" in \"[attachment]\" in Message-ID: <z@x>\n");  // its content begins with MZ
  EXPECT_NE(out.spool.find("filename=\"filename.bad\"\n"), std::string::npos);
  EXPECT_EQ(out.spool.find("filename_bad"), std::string::npos);
  EXPECT_EQ(out.run.counters.banned_count, 1);
  EXPECT_EQ(out.run.counters.exec_count, 1);
  EXPECT_EQ(out.run.counters.filtered_count, 3);
}

// A uuencoded block: lines of 45 bytes, each byte group as four characters of 0x20 + 6 bits (0 as a backquote).
std::string uuencoded(const std::string& bytes, const std::string& name) {
  auto ch = [](unsigned v) { return v == 0 ? '`' : static_cast<char>(0x20 + v); };
  std::string out = "begin 644 " + name + "\n";
  for (std::size_t i = 0; i < bytes.size(); i += 45) {
    const std::string line = bytes.substr(i, 45);
    out += ch(static_cast<unsigned>(line.size()));
    for (std::size_t j = 0; j < line.size(); j += 3) {
      unsigned v = 0;
      for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (j + k < line.size() ? static_cast<unsigned char>(line[j + k]) : 0u);
      for (int k = 3; k >= 0; --k) out += ch(v >> (6 * k) & 63u);
    }
    out += "\n";
  }
  return out + "`\nend\n";
}

TEST(ZipSearch, ABodyDroppedAloneBeforeABlockKeepsTheBlock) {
  // The message header's own body ends at a second block (renamed for its
  // unreadable name); the body, which names dir/x.exe, goes in front of it.
  const std::string m =
      "From:\nContent-Transfer-Encoding:base64\nBVBLAwQUAAAACAAAACFcHGtRpgcAAABkAAAACQAAAGRpci94LmV4Zf\n"
      "Content-Type:name=\n\n";
  auto out = run_filter(m, [](qmtest::RunConfig& r) {
    search_zip_verbose(r);
    r.settings.filter_action = FilterAction::delete_;
  });
  EXPECT_EQ(out.result, 1);
  // The header (a line of no field, then a name) is not clean: it is
  // written anew under the generic name, the body dropped inside it.
  EXPECT_EQ(out.spool,
            "From:\nContent-Type: application/unknown;\n\tname=\"filename.bad\"\n"
            "Content-Disposition: attachment;\n\tfilename=\"filename.bad\"\nContent-Transfer-Encoding: base64\n\n");
  EXPECT_NE(out.err.find("delete \"dir/x.exe\" in \"[attachment]\""), std::string::npos) << out.err;
}

TEST(ZipSearch, AnArchiveNoPartHoldsIsOnlyWarnedAboutOrDroppedAlone) {
  // A begin line in a message without Content- fields: no block to rename.
  const std::string archive = qmtest::read_file(std::string(QM_TEST_DIR) + "/util/fixtures/zip/stored.zip");
  const std::string head = "Message-ID: <z@x>\n\ntext before\n";
  const std::string m = head + uuencoded(archive, "x.zip") + "text after\n";
  auto out = run_filter(m, search_zip_verbose);
  std::string kept = m;
  kept.replace(kept.find("begin 644"), 9, "begin 600");  // begin lines go out in their fixed form
  EXPECT_EQ(out.spool, kept);
  EXPECT_EQ(out.err, "WARNING: Not acting on file - Can't rename inside archive: \"b.exe\" in \"x.zip\"\n");
  EXPECT_EQ(out.run.counters.filtered_count, 0);
  // Under delete the block's lines go, the begin line and what is around it stay.
  const auto deleted = run_filter(m, [](qmtest::RunConfig& r) {
    search_zip_verbose(r);
    r.settings.filter_action = FilterAction::delete_;
  });
  EXPECT_EQ(deleted.spool, head + "begin 600 x.zip\nend\ntext after\n");
  EXPECT_EQ(deleted.err, "delete \"b.exe\" in \"x.zip\" in Message-ID: <z@x>\n");
  EXPECT_EQ(deleted.run.counters.deleted_count, 1);
}

TEST(ZipSearch, AUuencodedArchiveIsReadPastLinesThatOnlyBeginWithEnd) {
  // Uudecoders read on past such a line and save the whole archive.
  const std::string archive = qmtest::read_file(std::string(QM_TEST_DIR) + "/util/fixtures/zip/stored.zip");
  const std::string head = "Message-ID: <z@x>\n\ntext before\n";
  const std::string block = uuencoded(archive, "x.zip");
  const std::size_t second_line = block.find('\n', block.find('\n') + 1) + 1;
  for (const char* line : {"end \n", "end\t\n", "end foo\n", "endx\n"}) {
    const std::string m = head + block.substr(0, second_line) + line + block.substr(second_line) + "text after\n";
    const auto deleted = run_filter(m, [](qmtest::RunConfig& r) {
      search_zip_verbose(r);
      r.settings.filter_action = FilterAction::delete_;
    });
    EXPECT_EQ(deleted.spool, head + "begin 600 x.zip\nend\ntext after\n") << line;
    EXPECT_EQ(deleted.err, "delete \"b.exe\" in \"x.zip\" in Message-ID: <z@x>\n") << line;
  }
}

TEST(ZipSearch, OffByDefault) {
  auto out = run_filter(zip_message("stored.zip"), [](qmtest::RunConfig& r) { r.options.verbose = 1; });
  EXPECT_EQ(out.err, "");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A PE under a harmless name, in the body shapes that hid it from a check
// of the first raw lines, and harmless bodies that must not trigger.
struct BodyCase {
  const char* title;
  std::string part;  // from the part's first header line to its last body line
  int exec_count;
};

class ExecutableBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ExecutableBody, IsFoundByItsDecodedStart) {
  const BodyCase& c = GetParam();
  const std::string m =
      "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + c.part + "--b\nContent-Type: text/plain\n\nkept\n--b--\n";
  auto out = qmtest::run_filter(m);
  EXPECT_EQ(out.run.counters.exec_count, c.exec_count);
  EXPECT_EQ(out.run.counters.deleted_count, c.exec_count);
  EXPECT_NE(out.spool.find("--b\nContent-Type: text/plain\n\nkept\n--b--\n"), std::string::npos);
  if (c.exec_count > 0) {
    EXPECT_EQ(out.spool.find("AAAA"), std::string::npos) << out.spool;  // the rest of the body is gone
  } else {
    EXPECT_EQ(out.spool, m);
  }
}

const std::string kPdf = "Content-Type: application/pdf; name=\"report.pdf\"\n";
const std::string kB64 = "Content-Transfer-Encoding: base64\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExecutableBody,
    ::testing::Values(
        BodyCase{"base64 opening with a blank", kPdf + kB64 + "\n TVqQAAMA\nAAAA\n", 1},
        BodyCase{"base64 opening with a junk byte", kPdf + kB64 + "\n.TVqQAAMA\nAAAA\n", 1},
        BodyCase{"base64 with TV alone on the first line", kPdf + kB64 + "\nTV\nqQAAMA\nAAAA\n", 1},
        BodyCase{"base64 after ten blank lines", kPdf + kB64 + "\n\n\n\n\n\n\n\n\n\n\nTVqQAAMA\nAAAA\n", 1},
        BodyCase{"base64 after nine more header lines",
                 kPdf + kB64 + "X-1: 1\nX-2: 2\nX-3: 3\nX-4: 4\nX-5: 5\nX-6: 6\nX-7: 7\nX-8: 8\nX-9: 9\n\nTVqQAAMA\nAAAA\n",
                 1},
        BodyCase{"base64 right after the header, no blank line", kPdf + kB64 + "TVqQAAMA\nAAAA\n", 1},
        BodyCase{"quoted-printable", kPdf + "Content-Transfer-Encoding: quoted-printable\n\nMZ=90=00=03=00\nAAAA\n", 1},
        BodyCase{"binary", kPdf + "Content-Transfer-Encoding: binary\n\nMZ\x90" + std::string(1, '\0') + "\x03\nAAAA\n", 1},
        BodyCase{"uuencode opening with a short line",
                 "Content-Type: text/plain\n\nbegin 644 report.pdf\n!30  \n#6I  \nAAAA\n`\nend\n", 1},
        BodyCase{"a text opening with MZ", "Content-Type: text/plain\n\nMZ-Web newsletter of the week\nAAAA\n", 0},
        BodyCase{"a text with MZ inside a line",
                 "Content-Type: text/plain\n\nsee the MZ" + std::string(1, '\0') + "\nAAAA\n", 0},
        BodyCase{"a base64 image", "Content-Type: image/jpeg\n" + kB64 + "\n/9j/4AAQSkZJRgABAQ\nAAAA\n", 0}),
    qmtest::CaseTitle());

TEST(ExecutableCheck, HeaderLinesAreNotContent) {
  // A header line that looks like a signature, in the message header and in a part header.
  const std::string m =
      "Content-Type: multipart/mixed; boundary=b\nTVqX: y\n\n--b\nContent-Type: text/plain\nTVqQ: z\n\nhello\n--b--\n";
  auto out = qmtest::run_filter(m);
  EXPECT_EQ(out.spool, m);
  EXPECT_EQ(out.run.counters.exec_count, 0);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// One stored entry as a local header (flag bit 0: encrypted).
std::string stored_entry(const std::string& name, const std::string& data, unsigned flags = 0) {
  std::string s = "PK\x03\x04";
  qmtest::put16(s, 20);
  qmtest::put16(s, flags);
  qmtest::put16(s, 0);
  qmtest::put32(s, 0);
  qmtest::put32(s, 0);
  qmtest::put32(s, static_cast<unsigned>(data.size()));
  qmtest::put32(s, static_cast<unsigned>(data.size()));
  qmtest::put16(s, static_cast<unsigned>(name.size()));
  qmtest::put16(s, 0);
  return s + name + data;
}

std::string nested(int depth, const std::string& inner) {
  std::string data = inner;
  for (int i = 0; i < depth; ++i) data = stored_entry("d" + std::to_string(i) + ".zip", data);
  return data;
}

std::string message_with(const std::string& name, const std::string& content) {
  return "Message-ID: <i@x>\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: application/octet-stream; "
         "name=\"" +
         name + "\"\nContent-Transfer-Encoding: base64\n\n" + base64_body(content) +
         "--b\nContent-Type: text/plain\n\nkept\n--b--\n";
}

struct InspectionCase {
  const char* title;
  std::string name, content;
  std::string config;  // directives, one a line
  std::string err;     // the last line on standard error under -v
  bool body_dropped;
  bool killed = false;
};

class Inspection : public ::testing::TestWithParam<InspectionCase> {};

TEST_P(Inspection, ActsOnTheAttachmentThatHoldsIt) {
  const InspectionCase& c = GetParam();
  const std::string m = message_with(c.name, c.content);
  auto out = run_filter(m, [&](qmtest::RunConfig& r) {
    search_zip_verbose(r);
    std::istringstream lines(c.config);
    for (std::string line; std::getline(lines, line);) {
      const std::string key = line.substr(0, line.find(' ')), value = line.substr(line.find(' ') + 1);
      if (key == "banned_types") r.settings.banned_types = value;
      if (key == "badlist") r.settings.badlist = value;
      if (key == "encrypted_archives") r.settings.encrypted_archives = parse_archive_policy(value);
      if (key == "unchecked_archives") r.settings.unchecked_archives = parse_archive_policy(value);
      if (key == "action") r.settings.filter_action = value == "kill" ? FilterAction::kill : FilterAction::delete_;
    }
  });
  EXPECT_EQ(out.run.killed, c.killed);
  std::string last = out.err.substr(0, out.err.size() - 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last, c.err);
  if (!c.killed) {
    const std::string body = base64_body(c.content);
    EXPECT_EQ(out.spool.find(body) == std::string::npos, c.body_dropped) << out.spool;
    EXPECT_NE(out.spool.find("--b\nContent-Type: text/plain\n\nkept\n--b--\n"), std::string::npos);
    // A rename or a delete renames the part that holds the content; a warning leaves it as it came.
    std::string renamed = c.name;
    renamed[renamed.rfind('.')] = '_';
    renamed = "filename=\"" + renamed + ".bad\"";
    const bool acted = c.err.starts_with("rename ") || c.err.starts_with("delete ");
    EXPECT_EQ(out.spool.find(renamed) != std::string::npos, acted) << out.spool;
  }
}

const std::string kExe = "MZ\x90" + std::string(61, '\0');
// Other bytes, without a signature or the end of an archive in them.
std::string junk(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}
const std::string kIso = std::string(0x8001, '\0') + "CD001" + std::string(2043, '\0');

INSTANTIATE_TEST_SUITE_P(
    Cases, Inspection,
    ::testing::Values(
        InspectionCase{"an executable named report.pdf inside", "x.zip", stored_entry("report.pdf", kExe), "",
                       "delete \"report.pdf\" in \"x.zip\" in Message-ID: <i@x>", true},
        InspectionCase{"a nested entry named by its path", "x.zip", nested(2, stored_entry("x.exe", "hi")), "action delete",
                       "delete \"x.exe\" in \"x.zip/d1.zip/d0.zip\" in Message-ID: <i@x>", true},
        InspectionCase{"kill by a list letter", "x.zip", stored_entry("x.exe", "hi"), "badlist EXE/r/k",
                       "kill \"x.exe\" in \"x.zip\" in Message-ID: <i@x>", true, true},
        InspectionCase{"banned type, default action", "photos.dat", kIso, "banned_types fat, ISO",
                       "rename \"photos.dat\" in Message-ID: <i@x>", false},
        InspectionCase{"banned type under delete", "photos.dat", kIso, "banned_types iso\naction delete",
                       "delete \"photos.dat\" in Message-ID: <i@x>", true},
        InspectionCase{"encrypted entry passed", "x.zip", stored_entry("a.txt", "xx", 1), "",
                       "WARNING: Not acting on file - Encrypted archive: \"a.txt\" in \"x.zip\"", false},
        InspectionCase{"encrypted entry renamed", "x.zip", stored_entry("a.txt", "xx", 1), "encrypted_archives rename",
                       "rename \"a.txt\" in \"x.zip\" in Message-ID: <i@x>", false},
        InspectionCase{"encrypted entry deleted", "x.zip", stored_entry("a.txt", "xx", 1), "encrypted_archives delete",
                       "delete \"a.txt\" in \"x.zip\" in Message-ID: <i@x>", true},
        // Past the depth limit the stored archives' headers are still read
        // where they stand: each one left unopened is reported.
        // A RAR archive between other bytes anywhere in a long body, its
        // tail no archive's: found as the tools find it.
        InspectionCase{"a RAR 300 KB into a body", "report.pdf", junk(300000) + qmtest::rar4("x.exe", "hi") + junk(9000),
                       "", "rename \"x.exe\" in \"report.pdf\" in Message-ID: <i@x>", false},
        InspectionCase{"a RAR 5 MB into a body, deleted", "report.pdf",
                       junk(5000000) + qmtest::rar4("x.exe", "hi") + junk(9000), "action delete",
                       "delete \"x.exe\" in \"report.pdf\" in Message-ID: <i@x>", true},
        InspectionCase{"a long body with no archive in it", "report.pdf", junk(300000), "", "", false},
        InspectionCase{"nested too deep, passed", "x.zip", nested(6, stored_entry("a.txt", "hi")), "",
                       "WARNING: Not acting on file - Archive not checked (containers nested too deep): "
                       "\"x.zip/d5.zip/d4.zip/d3.zip/d0.zip\"",
                       false},
        InspectionCase{"nested too deep, deleted", "x.zip", nested(6, stored_entry("a.txt", "hi")),
                       "unchecked_archives delete", "delete \"x.zip/d5.zip/d4.zip/d3.zip/d0.zip\" in Message-ID: <i@x>",
                       true}),
    qmtest::CaseTitle());

}  // namespace
}  // namespace qm
