// Hostile and degenerate messages, end to end: each must finish in bounded
// time and constant memory with the documented result.
#include <gtest/gtest.h>

#include <string>

#include "core/version.h"
#include "support/program_runner.h"

namespace {

using namespace std::string_literals;
using qmtest::ProgramResult;
using qmtest::ProgramRun;

const std::string kStamp =
    std::string("X-Filtered-With: ") + qm::kVersionText + "\nX-QuillMoth-Info: mode=badlist action=rename count=0\n";

// The message as delivered when nothing was filtered: the stamp lines go in
// front of the first piece (of at most 999 bytes) that begins a blank line.
std::string stamped(const std::string& m) {
  std::size_t at = 0;
  while (at < m.size()) {
    if (m[at] == '\r' || m[at] == '\n') return m.substr(0, at) + kStamp + m.substr(at);
    std::size_t lf = m.find('\n', at);
    std::size_t end = lf == std::string::npos ? m.size() : lf + 1;
    at = end - at > 999 ? at + 999 : end;
  }
  return m;
}

class HostileInput : public ::testing::Test {
 protected:
  ProgramResult run(const std::string& input, const std::string& config = "", std::vector<std::string> extra = {}) {
    ProgramRun r;
    r.args = {"-c", dir_.file("quillmoth.conf", config)};
    r.args.insert(r.args.end(), extra.begin(), extra.end());
    r.input = input;
    ProgramResult result = qmtest::run_quillmoth(r);
    EXPECT_LT(result.seconds, 60.0);
    return result;
  }

  // Peak memory must not grow with the message: compare with a tiny one.
  void expect_constant_memory(const ProgramResult& big) {
    if (baseline_kib_ == 0) baseline_kib_ = run("Subject: small\n\nbody\n").max_rss_kib;
    EXPECT_LE(big.max_rss_kib, baseline_kib_ + 4096) << "peak resident memory in KiB";
  }

  qmtest::TempDir dir_;
  long baseline_kib_ = 0;
};

TEST_F(HostileInput, NulBytesPassThroughWhole) {
  const std::string m = "From: a\0b\nSubject: \0\n\nbody\0with\0nuls\n\0\n\0"s;
  auto r = run(m);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, stamped(m));
}

TEST_F(HostileInput, FiftyMegabyteLine) {
  const std::string m = "Subject: big\n\n" + std::string(50u << 20, 'A') + "\n";
  auto r = run(m);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == stamped(m));
  expect_constant_memory(r);
}

TEST_F(HostileInput, HundredThousandParts) {
  std::string m = "Subject: parts\n\n", expected = "Subject: parts\n" + kStamp + "\n";
  for (int i = 0; i < 100000; ++i) {
    const std::string n = std::to_string(i);
    m += "--b\nContent-Type: text/plain; name=\"n" + n + ".txt\"\n\nx\n";
    expected += "--b\nContent-Type: text/plain;\n\tname=\"n" + n +
                ".txt\"\nContent-Disposition: attachment;\n\tfilename=\"n" + n + ".txt\"\n\nx\n";
  }
  auto r = run(m);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out == expected);
  expect_constant_memory(r);
}

TEST_F(HostileInput, HeaderBlockThatNeverEnds) {
  std::string m = "Subject: open\n\n--b\nContent-Type: application/x; name=\"a.exe\"\n";
  for (int i = 0; i < 200000; ++i) m += "\tx-param=1;\n";
  auto r = run(m);
  EXPECT_EQ(r.status, 0);
  // Its parameters repeat, so it is not clean: the header the input ends in
  // is written anew under the generic name.
  EXPECT_TRUE(r.out ==
              "Subject: [filtered] open\nX-Filtered-With: quillmoth 1.2.4\n"
              "X-QuillMoth-Info: mode=badlist action=rename count=1 (filtered)\n\n--b\n"
              "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
              "\tfilename=\"filename.bad\"\n");
  expect_constant_memory(r);
}

// A message header written anew keeps its other fields in place, with
// what the delivery does to them (Subject, old stamps, Delivered-To).
TEST_F(HostileInput, UncleanMessageHeaderKeepsItsOtherFieldsInOrder) {
  const std::string m =
      "Delivered-To: x@y\nSubject: hi\nX-Filtered-With: old\n"
      "Content-Type: a/b; name=x.txt; name=y.txt\nTo: z\n\nbody\n";
  auto r = run(m, "", {"-l"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Subject: [filtered] hi\nOld-X-Filtered-With: old\nTo: z\nContent-Type: application/unknown;\n"
            "\tname=\"filename.bad\"\nContent-Disposition: attachment;\n\tfilename=\"filename.bad\"\n"
            "X-Filtered-With: quillmoth 1.2.4\nX-QuillMoth-Info: mode=badlist action=rename count=1 (filtered)\n"
            "\nbody\n");
}

// A header whose edits fill the holding area: what was held goes out as it
// stands, and the rest of the header is still written anew.
TEST_F(HostileInput, UncleanHeaderLongerThanTheHoldingArea) {
  std::string olds;
  for (int i = 0; i < 6000; ++i) olds += "X-Filtered-With: old " + std::to_string(i) + "\n";
  std::string old_out;
  for (int i = 0; i < 6000; ++i) old_out += "Old-X-Filtered-With: old " + std::to_string(i) + "\n";
  const std::string generic =
      "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: "
      "attachment;\n\tfilename=\"filename.bad\"\n";
  const std::string stamp2 = "X-Filtered-With: quillmoth 1.2.4\nX-QuillMoth-Info: mode=badlist action=rename count=";
  {
    auto r = run("Subject: long\n" + olds + "Content-Type: a/b; name=x.txt; name=y.txt\nBad line\nX-Other: 1\n\nbody\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Subject: [filtered] long\n" + old_out + "X-Other: 1\n" + generic + stamp2 + "1 (filtered)\n\nbody\n");
  }
  {
    // Its first block went out before the header was known to be unclean:
    // it stays in its fixed form, beside the canonical fields.
    auto r = run("Subject: long\nContent-Type: a/b; name=x.exe\n" + olds + "Bad line\n\nbody\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Subject: [filtered] long\nContent-Type: application/unknown;\n\tname=\"x_exe.bad\"\n"
              "Content-Disposition: attachment;\n\tfilename=\"x_exe.bad\"\n" +
                  old_out + generic + stamp2 + "2 (filtered)\n\nbody\n");
  }
}

TEST_F(HostileInput, ThousandsOfFoldedLinesAndRepeatedNames) {
  std::string m = "Subject: folded\n\n--b\nContent-Type: application/x; name=\"a.exe\"\n";
  for (int i = 0; i < 1000; ++i) m += "\tname=\"bbbbbbbbbb\"\n";
  for (int i = 0; i < 20000; ++i) m += "\tfolded;\n";
  m += "\nbody\n";
  auto r = run(m);
  EXPECT_EQ(r.status, 0);
  // The name parameter repeats: not clean, so the generic name goes in, and matches.
  EXPECT_EQ(r.out,
            "Subject: [filtered] folded\nX-Filtered-With: quillmoth 1.2.4\n"
            "X-QuillMoth-Info: mode=badlist action=rename count=1 (filtered)\n\n--b\n"
            "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
            "\tfilename=\"filename.bad\"\n\nbody\n");
}

TEST_F(HostileInput, InvalidBase64AndBrokenZipHeaders) {
  std::string m = "Subject: zip\n\n--b\nContent-Type: application/zip\n\n";
  m += "!!!!\nQUJ\n====\nQQ=x\n\xff\xfe\xfd\xfc\n";
  // "PK\3\4" headers cut short and starting inside one another, a header
  // whose sizes claim more than 48 MiB (its name y.ex is never read), then a
  // real entry.
  m += "UEsDBFBLAwRQSwME\n";                                      // three signatures, nothing after them
  m += "UEsDBAoAAAAAAAAAAAAAAAAAAAAAAwAAAAMEAAEAeS5leA==\n";      // sizes claim 48 MiB + 1: given up
  m += "UEsDBAoAAAAAAAAAAAAAAAAABAAAAAQAAAAFAAAAeC5leGVNWpAA\n";  // a stored entry x.exe
  m += "\n--b--\n";
  auto r = run(m, "search_zip yes\n", {"-v"});
  EXPECT_EQ(r.status, 0);
  // The part has no transfer encoding: readers show its lines as text, and
  // so the base64 in it is not decoded and nothing is found.
  EXPECT_TRUE(r.err.ends_with("goodlist: {DOC|PDF|RTF|SXC|SXW|TXT|ZIP}\n")) << r.err;
  EXPECT_EQ(r.out, stamped(m));
  // Declared base64, the same lines decode as one stream; the stored x.exe
  // is found whatever the broken headers before it, and renames its part.
  std::string b64 = m;
  b64.replace(b64.find("application/zip\n"), 16, "application/zip\nContent-Transfer-Encoding: base64\n");
  r = run(b64, "search_zip yes\n", {"-v"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.ends_with("goodlist: {DOC|PDF|RTF|SXC|SXW|TXT|ZIP}\nrename \"x.exe\" in \"[attachment]\" in "))
      << r.err;
  const std::string part = "Content-Type: application/zip\nContent-Transfer-Encoding: base64\n";
  std::string renamed = b64;
  renamed.replace(renamed.find(part), part.size(),
                  "Content-Type: application/unknown;\n\tname=\"filename.bad\"\nContent-Disposition: attachment;\n"
                  "\tfilename=\"filename.bad\"\nContent-Transfer-Encoding: base64\n");
  renamed.replace(0, std::string("Subject: zip\n").size(), "Subject: [filtered] zip\n");
  std::string out = stamped(renamed);
  const std::string unfiltered = "count=0\n";
  out.replace(out.find(unfiltered), unfiltered.size(), "count=1 (filtered)\n");
  EXPECT_EQ(r.out, out);
}

TEST_F(HostileInput, LinesOfOnlyCarriageReturns) {
  const std::string m = "Subject: cr\n" + std::string(5000, '\r') + "\n" + std::string(3, '\r');
  auto r = run(m);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, stamped(m));
}

// A header line whose CR LF meets the 999-byte cut, at every place near it:
// the header goes on after it, so the stamps go in front of the real blank
// line and the Delivered-To line after the long one is dropped under -l.
TEST_F(HostileInput, CrLfAtTheCutOfALongHeaderLine) {
  for (std::size_t len = 986; len <= 994; ++len) {
    const std::string head = "Subject: s\r\nX-Long: " + std::string(len, 'a') + "\r\n";
    auto r = run(head + "Delivered-To: x\r\n\r\nbody\r\n", "", {"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head + kStamp + "\r\nbody\r\n") << len;
  }
}

TEST_F(HostileInput, MessageOfOnlyAHeader) {
  const std::string m = "From: a\nSubject: no body\nX-Filtered-With: old";
  auto r = run(m);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "From: a\nSubject: no body\nOld-X-Filtered-With: old");  // no blank line: no stamp
}

}  // namespace
