/*
 * Checks a probe that judges from the decoded start of a message body whether it opens like a DOS
 * executable. A test gives start one encoding, or two to be read side by side, then hands feed one
 * piece after another, each with a flag that says whether the piece begins a line, until feed
 * returns something other than undecided. Reaching a verdict ends the run: active turns false, and
 * later pieces yield undecided until start is called again.
 */
#include "filter/executable_probe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

using namespace std::string_literals;
using Verdict = ExecutableProbe::Verdict;

// Feeds whole lines (each one piece) and returns the first verdict reached.
Verdict verdict_of(BodyEncoding encoding, const std::vector<std::string>& lines) {
  ExecutableProbe probe;
  probe.start(encoding);
  for (const std::string& line : lines) {
    const Verdict v = probe.feed(line, true);
    if (v != Verdict::undecided) {
      EXPECT_FALSE(probe.active());
      return v;
    }
  }
  return Verdict::undecided;
}

TEST(ExecutableProbe, JudgesTheDecodedStartOfTheBody) {
  struct Case {
    const char* title;
    BodyEncoding encoding;
    std::vector<std::string> lines;
    Verdict expected;
  };
  // 74 bytes with no NUL: it opens with MZ, yet runs past the 64 bytes after which a NUL no longer
  // counts, so this one line is enough for a harmless verdict.
  const std::string text_line = "MZ-Web newsletter: the news of the week in one mail, read it now or later\n";
  // The s suffix builds a std::string with its length, so NUL bytes inside a line reach the probe;
  // a plain literal would stop at the first one. In the last raw case MZ and 62 fillers make 64
  // bytes, so its NUL is byte 65 and comes too late to count.
  const Case cases[] = {
      {"base64 signature", BodyEncoding::base64, {"TVqQAAMAAAAEAAAA\n"}, Verdict::executable},
      {"base64 after a blank", BodyEncoding::base64, {" TVqQAAMA\n"}, Verdict::executable},
      {"base64 after a junk byte", BodyEncoding::base64, {"*TVqQAAMA\n"}, Verdict::executable},
      {"base64 TV alone on the first line", BodyEncoding::base64, {"TV\r\n", "qQAAMA\r\n"}, Verdict::executable},
      {"base64 after ten blank lines",
       BodyEncoding::base64,
       {"\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "\n", "TVpQ\n"},
       Verdict::executable},
      {"base64 image", BodyEncoding::base64, {"/9j/4AAQSkZJRgABAQ\n"}, Verdict::harmless},
      {"base64 MZ after a padded group", BodyEncoding::base64, {"QQ==\n", "TVqQ\n"}, Verdict::harmless},
      {"quoted-printable DOS header", BodyEncoding::quoted_printable, {"MZ=90=00=03=00\n"}, Verdict::executable},
      {"quoted-printable across a soft break", BodyEncoding::quoted_printable, {"MZ=\n", "=90=00\n"}, Verdict::executable},
      {"quoted-printable text opening with MZ", BodyEncoding::quoted_printable, {text_line}, Verdict::harmless},
      {"raw DOS header", BodyEncoding::raw, {"MZ\x90\0\x03\0\0\0"s}, Verdict::executable},
      {"raw after blank lines", BodyEncoding::raw, {"\r\n", "MZ\x90\0"s}, Verdict::executable},
      {"raw text opening with MZ", BodyEncoding::raw, {text_line}, Verdict::harmless},
      {"raw MZ inside a line", BodyEncoding::raw, {"see MZ\0\n"s}, Verdict::harmless},
      {"raw MZ and a NUL after 64 bytes", BodyEncoding::raw, {"MZ" + std::string(62, 'x') + "\0"s}, Verdict::harmless},
      {"uuencode signature", BodyEncoding::uuencode, {"$35J0    \n"}, Verdict::executable},
      {"uuencode short first line", BodyEncoding::uuencode, {"!30  \n", "#6I  \n"}, Verdict::executable},
      {"uuencode other data", BodyEncoding::uuencode, {"M9&%T80``\n"}, Verdict::harmless},
      {"uuencode end before data", BodyEncoding::uuencode, {"end\n", "$35J0    \n"}, Verdict::harmless},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict_of(c.encoding, c.lines), c.expected) << c.title;
}

// A header that names two encodings: the body is judged under both.
TEST(ExecutableProbe, UnderTwoReadingsOfTheEncoding) {
  struct Case {
    const char* title;
    BodyEncoding first, last;
    std::vector<std::string> lines;
    Verdict expected;
    int lines_fed;  // the verdict comes with this line
  };
  // In the third case the raw reading is still open after the short first line; the 71 bytes of
  // the next take it past 64. In the fourth the raw reading meets its NUL as byte 6, on the second
  // line, when the base64 one is already through.
  const Case cases[] = {
      {"executable under the last reading", BodyEncoding::raw, BodyEncoding::base64, {"*TVqQ\n"}, Verdict::executable, 1},
      {"executable under the first reading",
       BodyEncoding::quoted_printable,
       BodyEncoding::raw,
       {"MZ=00\n"},
       Verdict::executable,
       1},
      {"harmless only once both are",
       BodyEncoding::base64,
       BodyEncoding::raw,
       {"MZxxxxxxxxxx\n", std::string(70, 'x') + "\n"},
       Verdict::harmless,
       2},
      {"the second reading decides after the first is through",
       BodyEncoding::base64,
       BodyEncoding::raw,
       {"MZab\n", "\0\n"s},
       Verdict::executable,
       2},
  };
  for (const Case& c : cases) {
    ExecutableProbe probe;
    probe.start(c.first, c.last);
    Verdict v = Verdict::undecided;
    int fed = 0;
    for (const std::string& line : c.lines) {
      ++fed;
      if ((v = probe.feed(line, true)) != Verdict::undecided) break;
    }
    EXPECT_EQ(v, c.expected) << c.title;
    EXPECT_EQ(fed, c.lines_fed) << c.title;
    EXPECT_FALSE(probe.active()) << c.title;
  }
}

TEST(ExecutableProbe, PiecesOfOneLineAndStop) {
  ExecutableProbe probe;
  probe.start(BodyEncoding::base64);
  EXPECT_EQ(probe.feed("\n", false), Verdict::undecided);  // the line end of a long first line: no content yet
  // The four characters TVqQ arrive as one and then three, so the probe has to carry an unfinished
  // base64 group from piece to piece.
  EXPECT_EQ(probe.feed("T", true), Verdict::undecided);
  EXPECT_EQ(probe.feed("VqQ\n", false), Verdict::executable);
  EXPECT_EQ(probe.feed("TVqQ\n", true), Verdict::undecided);  // stopped once judged
  // start arms a judged probe again; stop then drops the body unjudged, and even MZ with a NUL
  // right behind it gives no verdict.
  probe.start(BodyEncoding::raw);
  probe.stop();
  EXPECT_EQ(probe.feed("MZ\0\n"s, true), Verdict::undecided);
}

}  // namespace
}  // namespace qm
