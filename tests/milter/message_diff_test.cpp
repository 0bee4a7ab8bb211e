// The milter operations for what the engine did to a message: the engine
// runs on a spooled input, the plan and the body comparison give the
// operations (the same as a comparison of the two headers), and replaying
// them must give the engine's output. Also the reading of a header and
// the comparison of two headers the plan's operations are checked against.
#include "milter/message_diff.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/version.h"
#include "engine/engine.h"
#include "milter/header_ops.h"
#include "support/filter_harness.h"
#include "support/header_diff.h"
#include "support/header_replay.h"

namespace qm {
namespace {

using Kind = HeaderOp::Kind;

// A temporary file that the tests fill through stdio and the code under test reads through its
// descriptor. The destructor closes the stream, and the descriptor with it, so the struct must not
// be copied: a second destructor would close the same stream again.
struct File {
  FILE* f = std::tmpfile();
  ~File() { std::fclose(f); }
  int fd() const { return fileno(f); }
  // Meant to be called once per file. The flush moves the bytes from the stdio buffer to the
  // descriptor, where a reader can see them, and the seek puts the shared offset back to 0 for
  // code that reads from the current position.
  void write(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    ::lseek(fd(), 0, SEEK_SET);
  }
};

// Uses pread, so the descriptor's own offset stays where it was and the same file can be read
// again by others. The loop ends at end of file and on a read error alike, so an error shows up as
// a result that is too short.
std::string read_all(int fd, off_t from = 0) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof buf, from)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    from += n;
  }
  return out;
}

// What one engine run led to, as the tests compare it: the header operations in the order they are
// to be applied, and whether the body stayed byte for byte the same.
struct Diffed {
  std::vector<HeaderOp> ops;
  bool body_same = true;
  std::string body_crlf;  // the replacement body, when the body changed
};

// Runs the engine on `message` (as the spool holds it) and diffs input
// against output; checks on the way that the replay gives the output.
Diffed run_and_diff(std::string_view message, bool loop = false, FilterAction action = FilterAction::rename) {
  File in, work, out;
  in.write(message);
  // The lambda adjusts the settings before the run state is built. The same run is later handed to
  // header_ops_from_plan, so it has to stay alive past the filtering.
  RunState run = qmtest::default_run([&](qmtest::RunConfig& r) {
    r.settings.filter_action = action;
    r.options.loop = loop ? 1 : 0;
  });
  DescriptorOutput output(out.fd());
  const Outcome outcome = filter_message(run, in.fd(), work.fd(), output);
  // EXPECT rather than ASSERT throughout this helper: the ASSERT macros of GoogleTest return
  // without a value and do not compile in a function that returns one.
  EXPECT_TRUE(outcome == Outcome::delivered || outcome == Outcome::filtered) << outcome_name(outcome);

  MessageHeader hin, hout;
  EXPECT_EQ(read_header(in.fd(), hin), HeaderRead::ok);
  EXPECT_EQ(read_header(out.fd(), hout), HeaderRead::ok);
  Diffed d;
  off_t body = 0;
  // Needs the finished run and the input header read above, because the operations are worked out
  // against the fields in hin. The body offset it reports must be the one found by reading the
  // output header afresh.
  EXPECT_EQ(header_ops_from_plan(run, in.fd(), out.fd(), hin, d.ops, body), PlannedHeader::ok);
  EXPECT_EQ(body, hout.body_offset);
  // Two independent checks of the same operations: they must equal those from comparing both
  // headers directly, and applying them to the input fields must produce the output fields in the
  // same order.
  EXPECT_EQ(d.ops, qmtest::diff_header(hin.fields, hout.fields));
  EXPECT_EQ(qmtest::replay_header(hin.fields, d.ops), hout.fields);
  // same_body returns an optional; value() throws when it is empty, which fails the test instead
  // of passing for "different". The next check repeats the comparison on both bodies read whole.
  d.body_same = same_body(in.fd(), hin.body_offset, out.fd(), hout.body_offset).value();
  EXPECT_EQ(d.body_same, read_all(in.fd(), hin.body_offset) == read_all(out.fd(), hout.body_offset));
  if (!d.body_same)
    copy_body_crlf(out.fd(), hout.body_offset, [&](const char* p, std::size_t n) {
      // Pieces are appended in the order they arrive; returning true lets the copy go on.
      d.body_crlf.append(p, n);
      return true;
    });
  return d;
}

// Values keep the space after the colon, as read_header delivers them, hence the leading " ". An
// add carries position 0, since it goes to the end of the header.
const HeaderOp kStamp{Kind::add, "X-Filtered-With", 0, std::string(" ") + kVersionText};
const HeaderOp kCleanInfo{Kind::add, "X-QuillMoth-Info", 0, " mode=badlist action=rename count=0"};

// Its delimiter lines use the boundary "f", so each message that carries this body must declare
// exactly that boundary in its Content-Type.
constexpr std::string_view kExeBody =
    "--f\n"
    "Content-Type: application/octet-stream; name=\"a.exe\"\n"
    "\n"
    "TVqQ\n"
    "--f--\n";

// One message with its expected result. ops stays empty in the single part row, where the loop
// checks the kinds of the operations instead of a full list.
struct Case {
  const char* what;
  std::string message;
  bool loop;
  std::vector<HeaderOp> ops;
  bool body_same;
};

// For change and remove the number is the occurrence of the name, from 1 and regardless of case;
// for insert it is the count of fields above. Each operation sees the header as the earlier ones
// left it. With the old stamps, the first one is removed and put back at 0; the old info then has
// Old-X-Filtered-With and From above it, so it goes in at 2. Both Delivered-To removals say 1
// because the second field has become the first by then.
TEST(MessageDiff, EngineResultsBecomeTheseOperations) {
  const HeaderOp info1{Kind::add, "X-QuillMoth-Info", 0, " mode=badlist action=rename count=2 (filtered)"};
  // Ends after its own line, so a row can add further fields or the "\n" that closes the header.
  const std::string multipart = "Content-Type: multipart/mixed; boundary=\"f\"\n";
  const std::vector<Case> cases = {
      {"clean message: only the two stamps", "From: a@b\nSubject: hi\n\nHello\n", false, {kStamp, kCleanInfo}, true},
      {"no header fields at all", "\nBody\n", false, {kStamp, kCleanInfo}, true},
      {"no body", "Subject: hi\n\n", false, {kStamp, kCleanInfo}, true},
      {"folded values are kept", "Subject: a\n\tb\nTo: c\n\n", false, {kStamp, kCleanInfo}, true},
      {"exe attachment: Subject changed, body replaced",
       "From: a@b\nSubject: Your file\n" + multipart + "\n" + std::string(kExeBody),
       false,
       {{Kind::change, "Subject", 1, " [filtered] Your file"}, kStamp, info1},
       false},
      {"exe attachment without Subject: one added after the stamps",
       "From: a@b\n" + multipart + "\n" + std::string(kExeBody),
       false,
       {kStamp, info1, {Kind::add, "Subject", 0, " [filtered]"}},
       false},
      {"every Subject rewritten, counted per name",
       "Subject: one\nsubject: two\n" + multipart + "\n" + std::string(kExeBody),
       false,
       {{Kind::change, "Subject", 1, " [filtered] one"},
        {Kind::remove, "subject", 2, ""},
        {Kind::insert, "Subject", 1, " [filtered] two"},
        kStamp,
        info1},
       false},
      {"old stamps renamed where they stand",
       "X-Filtered-With: old\nFrom: a@b\nX-QuillMoth-Info: old info\nTo: c@d\n\nHi\n",
       false,
       {{Kind::remove, "X-Filtered-With", 1, ""},
        {Kind::insert, "Old-X-Filtered-With", 0, " old"},
        {Kind::remove, "X-QuillMoth-Info", 1, ""},
        {Kind::insert, "Old-X-QuillMoth-Info", 2, " old info"},
        kStamp,
        kCleanInfo},
       true},
      {"Delivered-To dropped under -l, the second one counted after the first went",
       "Delivered-To: x@y\nFrom: a@b\nDelivered-To: z@y\nTo: c@d\n\nHi\n",
       true,
       {{Kind::remove, "Delivered-To", 1, ""}, {Kind::remove, "Delivered-To", 1, ""}, kStamp, kCleanInfo},
       true},
      {"single part: its own Content-Type and Content-Disposition rewritten",
       "From: a@b\nSubject: s\nContent-Type: application/octet-stream; name=\"x.exe\"\n"
       "Content-Disposition: attachment; filename=\"x.exe\"\n\nTVqQ\n",
       false,
       {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Diffed d = run_and_diff(c.message, c.loop);
    // The choice hangs on the text of the label: a row renamed away from "single part" would be
    // compared with its empty ops list and fail.
    if (std::string_view(c.what).starts_with("single part")) {
      // The exact rewritten lines are the engine's business; here they must
      // be changes in place of the same fields, and nothing is inserted.
      ASSERT_FALSE(d.ops.empty());
      // Both flags are needed, since the loop below would also accept a list that changes just one
      // of the two fields.
      bool content_type = false, disposition = false;
      for (const HeaderOp& op : d.ops) {
        EXPECT_NE(op.kind, Kind::insert) << op.name;
        EXPECT_NE(op.kind, Kind::remove) << op.name;
        if (op.kind == Kind::change && op.name == "Content-Type") content_type = true;
        if (op.kind == Kind::change && op.name == "Content-Disposition") disposition = true;
      }
      EXPECT_TRUE(content_type);
      EXPECT_TRUE(disposition);
    } else {
      EXPECT_EQ(d.ops, c.ops);
    }
    EXPECT_EQ(d.body_same, c.body_same);
  }
}

TEST(MessageDiff, ReplacedBodyGoesOutWithCrLf) {
  const Diffed d = run_and_diff("Content-Type: multipart/mixed; boundary=\"f\"\n\n" + std::string(kExeBody));
  ASSERT_FALSE(d.body_same);
  // The first LF must directly follow the first CR. A body without line ends fails as well: the
  // left side is npos, while npos + 1 on the right wraps to 0.
  EXPECT_EQ(d.body_crlf.find("\n"), d.body_crlf.find("\r\n") + 1);
  // The step past each hit is needed, as find would otherwise return the same LF again.
  for (std::size_t at = 0; (at = d.body_crlf.find('\n', at)) != std::string::npos; ++at)
    EXPECT_EQ(d.body_crlf[at - 1], '\r') << at;
  // The attachment a.exe appears under its new name, with the closing quote and the line end
  // directly behind it, so this line was converted too.
  EXPECT_NE(d.body_crlf.find("a_exe.bad\"\r\n"), std::string::npos) << d.body_crlf;
}

// Tests the comparison alone, without the engine. An insert counts the fields above it, so N
// between A and B gets 1 and N at the top gets 0. A change keeps the name and replaces the value,
// which is why B turned into b takes a remove and an insert.
TEST(MessageDiff, FieldsAddedAnywhereAreInsertedOrAdded) {
  const std::vector<HeaderField> in = {{"A", " 1"}, {"B", " 2"}, {"C", " 3"}};
  struct {
    const char* what;
    std::vector<HeaderField> out;
    std::vector<HeaderOp> ops;
  } cases[] = {
      {"same", in, {}},
      {"one more at the end (a new field the engine appends)",
       {{"A", " 1"}, {"B", " 2"}, {"C", " 3"}, {"X-QuillMoth-Quarantine", " q/1"}},
       {{Kind::add, "X-QuillMoth-Quarantine", 0, " q/1"}}},
      {"one in the middle", {{"A", " 1"}, {"N", " n"}, {"B", " 2"}, {"C", " 3"}}, {{Kind::insert, "N", 1, " n"}}},
      {"one at the top", {{"N", " n"}, {"A", " 1"}, {"B", " 2"}, {"C", " 3"}}, {{Kind::insert, "N", 0, " n"}}},
      {"the middle one gone", {{"A", " 1"}, {"C", " 3"}}, {{Kind::remove, "B", 1, ""}}},
      {"everything gone", {}, {{Kind::remove, "A", 1, ""}, {Kind::remove, "B", 1, ""}, {Kind::remove, "C", 1, ""}}},
      {"the last one changed", {{"A", " 1"}, {"B", " 2"}, {"C", " 4"}}, {{Kind::change, "C", 1, " 4"}}},
      {"a name changed in case only is a new field",
       {{"A", " 1"}, {"b", " 2"}, {"C", " 3"}},
       {{Kind::remove, "B", 1, ""}, {Kind::insert, "b", 1, " 2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<HeaderOp> ops = qmtest::diff_header(in, c.out);
    EXPECT_EQ(ops, c.ops);
    // The expected lists above could be wrong in the same way as the comparison; the replay ties
    // them to the output header itself.
    EXPECT_EQ(qmtest::replay_header(in, ops), c.out);
  }
}

TEST(MessageDiff, OccurrencesCountEqualNamesAlreadyPassed) {
  // Three Received fields; the second one changes: it is the second of its
  // name, whatever the case of the others.
  const std::vector<HeaderField> in = {{"Received", " a"}, {"X", " x"}, {"RECEIVED", " b"}, {"received", " c"}};
  const std::vector<HeaderField> out = {{"Received", " a"}, {"X", " x"}, {"RECEIVED", " B"}, {"received", " c"}};
  const std::vector<HeaderOp> ops = qmtest::diff_header(in, out);
  EXPECT_EQ(ops, (std::vector<HeaderOp>{{Kind::change, "RECEIVED", 2, " B"}}));
}

TEST(MessageDiff, ReadHeaderRefusesWhatNoOperationCarries) {
  struct {
    const char* text;
    HeaderRead result;
  } cases[] = {
      {"A: 1\n\nbody", HeaderRead::ok},
      {"A: 1\n B\n\n", HeaderRead::ok},
      {"A: 1", HeaderRead::ok},  // no blank line: the body is empty
      {" lead: 1\n\n", HeaderRead::malformed},
      {"no colon\n\n", HeaderRead::malformed},
      {std::string_view("A: \0\n\n", 6).data(), HeaderRead::malformed},
      {"A: 1\r\nB: 2\n\n", HeaderRead::ok},     // the CR belongs to the value
      {"A: 1\r\n\r\n", HeaderRead::malformed},  // a blank line other than a lone LF
      {"A: 1\n\r\nbody", HeaderRead::malformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    File f;
    // The table holds plain C strings, so the row with a NUL arrives here as "A: " and is rebuilt
    // with its full six bytes. For this reason no row can test the text "A: " itself.
    const std::string_view text = std::string_view(c.text) == "A: " ? std::string_view("A: \0\n\n", 6) : c.text;
    f.write(text);
    MessageHeader h;
    EXPECT_EQ(read_header(f.fd(), h), c.result);
  }
  File f;
  f.write("A: 1\n\tmore\nB:2\n\nbody\n");
  MessageHeader h;
  ASSERT_EQ(read_header(f.fd(), h), HeaderRead::ok);
  // A folded value keeps its inner LF and tab but loses the final LF, and B:2 without a space
  // gives "2", not " 2".
  EXPECT_EQ(h.fields, (std::vector<HeaderField>{{"A", " 1\n\tmore"}, {"B", "2"}}));
  EXPECT_EQ(h.body_offset, 16);
  EXPECT_EQ(read_header(f.fd(), h, 10), HeaderRead::too_large);
}

// The headers are 6 and 11 bytes long, so equal bodies lie at different offsets and must be
// compared from there.
TEST(MessageDiff, BodiesComparedAcrossBlocks) {
  const std::string big(200 * 1024, 'x');
  File a, b;
  a.write("H: 1\n\n" + big);
  b.write("Other: 22\n\n" + big);
  EXPECT_EQ(same_body(a.fd(), 6, b.fd(), 11), std::optional<bool>(true));
  File c;
  // The extra byte comes after 200 KiB of equal data, so a comparison that stopped at the end of
  // the shorter body would miss it.
  c.write("Other: 22\n\n" + big + "y");
  EXPECT_EQ(same_body(a.fd(), 6, c.fd(), 11), std::optional<bool>(false));

  File lf;
  lf.write("a\nb\n\nc");
  std::string crlf;
  std::size_t pieces = 0;
  // The last argument bounds each piece to 4 bytes, counted after the CRs are put in. Six input
  // bytes become nine here, so the text cannot arrive in one piece.
  EXPECT_TRUE(copy_body_crlf(
      lf.fd(), 0,
      [&](const char* p, std::size_t n) {
        EXPECT_LE(n, 4u);
        ++pieces;
        crlf.append(p, n);
        return true;
      },
      4));
  EXPECT_EQ(crlf, "a\r\nb\r\n\r\nc");
  EXPECT_GT(pieces, 1u);
  // A callback that returns false stops the copy, and the copy reports failure.
  EXPECT_FALSE(copy_body_crlf(lf.fd(), 0, [](const char*, std::size_t) { return false; }));
}

}  // namespace
}  // namespace qm
