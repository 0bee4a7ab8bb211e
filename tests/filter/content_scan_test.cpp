#include "filter/content_scan.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "support/filter_harness.h"
#include "support/program_runner.h"
#include "util/codecs.h"

namespace qm {
namespace {

using qmtest::run_filter;

const std::string kHead = "Subject: x\n\n--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n";

std::string body_lines(int n, const char* fill = "QUJDRA==") {
  std::string s;
  for (int i = 0; i < n; ++i) s += std::string(fill) + "\n";
  return s;
}

TEST(ExecutableCheck, Base64SignatureDeletesUpToTheBoundary) {
  auto out = run_filter(kHead + "\nTVpQAAIAAAAEAA8A\nAAAA\n--b--\n");
  EXPECT_EQ(out.spool, kHead + "\n--b--\n");
  EXPECT_EQ(out.run.counters.exec_count, 1);
  EXPECT_EQ(out.run.counters.filtered_count, 1);
  EXPECT_EQ(out.run.counters.deleted_count, 1);
  EXPECT_EQ(out.run.settings.current_action, FilterAction::rename);
}

TEST(ExecutableCheck, WindowIsTenLinesFromTheLineThatEndsTheBlock) {
  // The blank line and nine body lines are looked at; the eleventh is not.
  std::string seen = kHead + "\n" + body_lines(8) + "TVqQ\nAAAA\n\nafter\n";
  EXPECT_EQ(run_filter(seen).spool, kHead + "\n" + body_lines(8) + "\nafter\n");
  std::string unseen = kHead + "\n" + body_lines(9) + "TVqQ\n";
  auto out = run_filter(unseen);
  EXPECT_EQ(out.spool, unseen);
  EXPECT_EQ(out.run.counters.exec_count, 0);
}

TEST(ExecutableCheck, SwitchedOffChecksNothing) {
  std::string m = kHead + "\nTVqQAAMA\n";
  auto out = run_filter(m, [](RunState& r) {
    r.settings.delete_exe = YesNo::no;
    r.settings.kill_exe = YesNo::no;
  });
  EXPECT_EQ(out.spool, m);
  EXPECT_EQ(out.run.counters.filtered_count, 0);
}

TEST(ExecutableCheck, AFindingLeavesTheWindowOpen) {
  auto out = run_filter(kHead + "\nTVqQ\n\nTVoA\nAAAA\n\nend of it\n");
  EXPECT_EQ(out.spool, kHead + "\n\n\nend of it\n");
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
  auto out = run_filter(kHead + "\nTVqQAAMA\nmore\n", [](RunState& r) { r.settings.kill_exe = YesNo::yes; });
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

void search_zip_verbose(RunState& r) {
  r.settings.search_zip = YesNo::yes;
  r.options.verbose = 1;
}

TEST(ZipSearch, DefaultActionOnlyWarnsAndLeavesTheArchive) {
  const std::string m = zip_message("stored.zip");  // a.txt, b.exe
  auto out = run_filter(m, search_zip_verbose);
  EXPECT_EQ(out.spool, m);
  EXPECT_EQ(out.err, "WARNING: Not acting on file - Can't rename inside ZIP: b.exe\n");
  EXPECT_EQ(out.run.counters.filtered_count, 0);
  EXPECT_EQ(out.run.settings.current_action, FilterAction::rename);
}

TEST(ZipSearch, SecondActionLetterDeletesFromTheLineThatNamedTheEntry) {
  const std::string m = zip_message("stored.zip");
  auto out = run_filter(m, [](RunState& r) {
    search_zip_verbose(r);
    r.settings.badlist = "EXE/r/d";
  });
  // 76 base64 characters are 57 bytes: b.exe ends at byte 85, in the second line.
  const std::size_t body = m.find("\n\n", m.find("application/zip")) + 2;
  const std::size_t second_line = m.find('\n', body) + 1;
  EXPECT_EQ(out.spool, m.substr(0, second_line) + "\n--b--\n");
  EXPECT_EQ(out.err, "delete \"b.exe\" in Message-ID: <z@x>\n");
  EXPECT_EQ(out.run.counters.deleted_count, 1);
  EXPECT_EQ(out.run.counters.filtered_count, 1);
}

TEST(ZipSearch, BannedNameInsideAnArchiveCountsButOnlyWarns) {
  auto out = run_filter(zip_message("deflated.zip"), [](RunState& r) {
    search_zip_verbose(r);
    r.settings.banned_files = "/readme.txt";  // a substring entry: the whole stored path holds it
  });
  EXPECT_EQ(out.err,
            "WARNING: Not acting on file - Can't rename inside ZIP: docs/readme.txt\n"
            "WARNING: Not acting on file - Can't rename inside ZIP: setup.exe\n");
  EXPECT_EQ(out.run.counters.banned_count, 1);
  EXPECT_EQ(out.run.counters.filtered_count, 0);
}

TEST(ZipSearch, OffByDefault) {
  auto out = run_filter(zip_message("stored.zip"), [](RunState& r) { r.options.verbose = 1; });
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
  const std::string m = "Content-Type: multipart/mixed; boundary=b\n\n--b\n" + c.part + "--b\nContent-Type: text/plain\n\nkept\n--b--\n";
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
                 kPdf + kB64 + "X-1: 1\nX-2: 2\nX-3: 3\nX-4: 4\nX-5: 5\nX-6: 6\nX-7: 7\nX-8: 8\nX-9: 9\n\nTVqQAAMA\nAAAA\n", 1},
        BodyCase{"base64 right after the header, no blank line", kPdf + kB64 + "TVqQAAMA\nAAAA\n", 1},
        BodyCase{"quoted-printable", kPdf + "Content-Transfer-Encoding: quoted-printable\n\nMZ=90=00=03=00\nAAAA\n", 1},
        BodyCase{"binary", kPdf + "Content-Transfer-Encoding: binary\n\nMZ\x90" + std::string(1, '\0') + "\x03\nAAAA\n", 1},
        BodyCase{"uuencode opening with a short line", "Content-Type: text/plain\n\nbegin 644 report.pdf\n!30  \n#6I  \nAAAA\n`\nend\n",
                 1},
        BodyCase{"a text opening with MZ", "Content-Type: text/plain\n\nMZ-Web newsletter of the week\nAAAA\n", 0},
        BodyCase{"a text with MZ inside a line", "Content-Type: text/plain\n\nsee the MZ" + std::string(1, '\0') + "\nAAAA\n", 0},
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
