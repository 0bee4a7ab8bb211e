/*
 * Feeds messages line by line to MimeStructure and compares the role it gives to each line with a
 * string of letters. Reader keeps the two stages in step: parse_header_line says whether a line
 * belongs to a block of part header fields, and observe takes that answer together with the line.
 * Other tests stop at a chosen point and ask the structure what it knows there: the readings of
 * repeated fields, where a deleted body ends, or whether a uuencoded block is open. The last ones
 * call the uuencode line helpers and body_encoding directly, without a structure.
 */
#include "mime/mime_structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/header_parser.h"

namespace qm {
namespace {

// The roles as one letter each: Message header, Header, Continuation, End
// of header, Start of body, Body, Delimiter, Xclosing, uuencode begin (b),
// data (d) and end (e).
char letter(LineRole role) {
  switch (role) {
    case LineRole::message_header: return 'M';
    case LineRole::header: return 'H';
    case LineRole::continuation: return 'C';
    case LineRole::header_end: return 'E';
    case LineRole::body_start: return 'S';
    case LineRole::body: return 'B';
    case LineRole::delimiter: return 'D';
    case LineRole::closing: return 'X';
    case LineRole::uu_begin: return 'b';
    case LineRole::uu_data: return 'd';
    case LineRole::uu_end: return 'e';
  }
  // The switch has no default, so compilers can warn when a role is added without a letter. No
  // expected string holds '?', so such a role also fails the comparison.
  return '?';
}

// Feeds whole lines as the filter pass does: the part header reader first
// (its block state carried from line to line), then the structure reader.
struct Reader {
  MimeStructure structure;
  PartHeader block;
  bool in_block = false;

  // The order matters: in_block still speaks of the previous line when the parser and the clearing
  // below use it, and is replaced after that. A refused line that follows an accepted one ends the
  // block, so the record is emptied before the next block starts.
  LineRole line(const std::string& text) {
    ContentLine seen = ContentLine::other;
    const bool accepted = parse_header_line(text, in_block, block, seen);
    if (!accepted && in_block) block.clear();
    in_block = accepted;
    // The second argument says that the text starts a line; the test of long lines passes false
    // for the later pieces.
    return structure.observe(text, true, accepted, seen);
  }
  // The reader keeps its state afterwards, so a test can feed a header through here and go on with
  // single lines.
  std::string roles(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += letter(line(l));
    return out;
  }
};

std::vector<std::string> split(const std::string& message) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t lf = message.find('\n', at);
    // A last line without a line feed is kept as it is: "a\nb" gives "a\n" and "b".
    std::size_t end = lf == std::string::npos ? message.size() : lf + 1;
    lines.push_back(message.substr(at, end - at));
    at = end;
  }
  return lines;
}

TEST(MimeStructure, GivesEveryLineOneRole) {
  struct Case {
    const char* title;
    std::string message;
    std::string roles;
  };
  // A blank line right after a delimiter is E, since a part header is open there even when it has
  // no fields. In the nested case the lines --o, blank, b, --o-- give D, E, B, X: the outer
  // delimiter closes the inner multipart without an --i-- line. A Content-Type line in the middle
  // of a text is H because the part header reader accepts it, and the tab line after it is C.
  const Case cases[] = {
      {"a plain message", "Subject: x\n folded\n\nbody\n--not\n", "MCEBB"},
      {"a header that ends without a blank line", "Subject: x\nno header here\nmore\n", "MSB"},
      {"a multipart: delimiters, part headers, the closing delimiter",
       "Content-Type: multipart/mixed; boundary=b\n\npreamble\n--b\nContent-Type: text/plain\n\ntext\n--b--\nepilogue\n",
       "MEBDHEBXB"},
      {"the boundary folded onto a continuation line",
       "Content-Type: multipart/mixed;\n boundary=\"b\"\n\n--b\n\nx\n--b--\n", "MCEDEBX"},
      {"nested multiparts: an outer delimiter ends the inner one",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/alternative; boundary=i\n\n"
       "--i\n\na\n--o\n\nb\n--o--\n",
       "MEDHEDEBDEBX"},
      {"a delimiter inside a header ends the header",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n--b\n\nx\n", "MEDHDEB"},
      {"a carried message has a header of its own",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\nSubject: inner\n\nbody\n"
       "--b--\n",
       "MEDHEHEBX"},
      {"a header block found inside a body", "Subject: x\n\ntext\nContent-Type: image/png; name=\"a.png\"\n\tx=1\n\ndata\n",
       "MEBHCEB"},
      {"a boundary that cannot be read matches nothing", "Content-Type: multipart/mixed; boundary*=us-ascii''b\n\n--b\n\n",
       "MEBB"},
      {"two Content-Type fields naming multiparts: neither boundary is trusted",
       "Content-Type: multipart/mixed; boundary=a\nContent-Type: multipart/mixed; boundary=b\n\n--a\n--b\n", "MMEBB"},
  };
  for (const Case& c : cases) {
    // A new Reader for each case, because open boundaries and header state would carry over into
    // the next message.
    Reader r;
    EXPECT_EQ(r.roles(split(c.message)), c.roles) << c.title;
  }
}

TEST(MimeStructure, RepeatedFieldsAreJudgedUnderEveryReading) {
  // message/rfc822 under the second field: the body is the header of a
  // carried message, as a reader that takes the last field sees it.
  {
    Reader r;
    EXPECT_EQ(r.roles(split("Content-Type: text/plain\nContent-Type: message/rfc822\n\nSubject: in\n\nx\n")), "MMEHEB");
  }
  // Under an encoding under both readings it is no carried header.
  {
    Reader r;
    // A single encoding field is both the first and the last one, so base64 holds under both
    // readings and the line after the blank one is B, not H.
    EXPECT_EQ(r.roles(split("Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\nU3Vi\n")), "MMEB");
  }
  // What the header of the part announces under the first and the last field.
  Reader r;
  r.roles(
      split("Content-Type: text/plain\nContent-Transfer-Encoding: 7bit\nContent-Transfer-Encoding: BASE64\n"
            "Content-Disposition: inline\nContent-Disposition: attachment; filename=x\n\n"));
  // Taken after the blank line that ended the header, when both readings of the repeated fields
  // are complete.
  const PartView v = r.structure.part();
  EXPECT_EQ(v.first_encoding, BodyEncoding::raw);
  EXPECT_EQ(v.last_encoding, BodyEncoding::base64);
  // encoding() goes by the first field, 7bit, although the last one says BASE64.
  EXPECT_EQ(r.structure.encoding(), BodyEncoding::raw);
  EXPECT_EQ(v.first_disposition, Disposition::inline_);
  EXPECT_EQ(v.last_disposition, Disposition::attachment);
  // One reading is enough: the first field says inline, the last one attachment.
  EXPECT_TRUE(v.attachment());
  EXPECT_EQ(v.media_type, "text/plain");
  EXPECT_FALSE(v.any_multipart);
}

TEST(MimeStructure, ValuesThatBeginOnAContinuationLine) {
  // A field whose value stands wholly on its continuation lines is read
  // unfolded, as readers read it.
  struct Case {
    const char* header;
    BodyEncoding first, last;
    // Set when a Content-Type after the first names a text type: image/png followed by text/plain
    // gives true, the reverse order false.
    bool later_text;
  };
  // A continuation line holding just a tab does not end the search for the value; the next one
  // supplies it. Once the field line has a value, as in "7bit" followed by " base64", the
  // continuation does not replace it. A new field ends the search too, so base64 in the Subject
  // leaves the encoding raw.
  const Case cases[] = {
      {"Content-Transfer-Encoding:\n base64\n", BodyEncoding::base64, BodyEncoding::base64, false},
      {"Content-Transfer-Encoding: \r\n\t\r\n\tQuoted-Printable\r\n", BodyEncoding::quoted_printable,
       BodyEncoding::quoted_printable, false},
      {"Content-Transfer-Encoding:\n base64\nContent-Transfer-Encoding: 7bit\n", BodyEncoding::base64, BodyEncoding::raw,
       false},
      {"Content-Transfer-Encoding: 7bit\n base64\n", BodyEncoding::raw, BodyEncoding::raw, false},
      {"Content-Transfer-Encoding:\nSubject: base64\n", BodyEncoding::raw, BodyEncoding::raw, false},
      {"Content-Type: image/png\nContent-Type: text/plain\n", BodyEncoding::raw, BodyEncoding::raw, true},
      {"Content-Type: image/png\nContent-Type:\n text/html\n", BodyEncoding::raw, BodyEncoding::raw, true},
      {"Content-Type: text/plain\nContent-Type: image/png\n", BodyEncoding::raw, BodyEncoding::raw, false},
  };
  for (const Case& c : cases) {
    Reader r;
    r.roles(split(std::string(c.header) + "\n"));
    const PartView v = r.structure.part();
    EXPECT_EQ(v.first_encoding, c.first) << c.header;
    EXPECT_EQ(v.last_encoding, c.last) << c.header;
    EXPECT_EQ(v.any_later_text, c.later_text) << c.header;
  }
  // message/rfc822 on the continuation line of the second field: the body
  // is the header of a carried message.
  Reader r;
  EXPECT_EQ(r.roles(split("Content-Type: text/plain\nContent-Type:\n message/rfc822\n\nSubject: in\n\nx\n")), "MMCEHEB");
}

TEST(MimeStructure, TellsEncodedContainerParts) {
  struct Case {
    const char* title;
    std::vector<std::string> blocks;  // each block ends with the line that follows it
    bool encoded;
  };
  // A container here is a message/rfc822 or multipart part, and one reading that names it
  // suffices. X-A is no field of the part header reader, so it ends the first block, yet the
  // structure still remembers the multipart type when the second block brings the encoding. A
  // blank line between them ends the header and with it that memory.
  const Case cases[] = {
      {"base64 message", {"Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n\n"}, true},
      {"the type repeated: the first reading",
       {"Content-Type: message/rfc822\nContent-Type: text/plain\n"
        "Content-Transfer-Encoding: base64\n\n"},
       true},
      {"type and encoding in two blocks of one header",
       {"Content-Type: multipart/mixed; boundary=z\nX-A: 1\n", "Content-Transfer-Encoding: quoted-printable\n\n"},
       true},
      {"a blank line between the blocks ends what is known",
       {"Content-Type: message/rfc822\n\n", "Content-Transfer-Encoding: base64\n\n"},
       false},
      {"a plain text part", {"Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\n"}, false},
      {"the encoding on a continuation line",
       {"Content-Type: message/rfc822\nContent-Transfer-Encoding:\n base64\n\n"},
       true},
      {"the type on a continuation line",
       {"Content-Type:\n multipart/mixed; boundary=z\nContent-Transfer-Encoding: base64\n\n"},
       true},
      {"a text type on a continuation line",
       {"Content-Type:\n text/plain\nContent-Transfer-Encoding:\n base64\n\n"},
       false},
  };
  for (const Case& c : cases) {
    Reader r;
    bool encoded = false;
    for (const std::string& block : c.blocks) {
      for (const std::string& l : split(block)) {
        ContentLine seen = ContentLine::other;
        // These steps repeat Reader::line because the question has to be put between the end of a
        // block and its clearing, and before observe sees the line that ended it.
        const bool accepted = parse_header_line(l, r.in_block, r.block, seen);
        if (!accepted && r.in_block) {
          // The call stands left of ||, so it is made for each finished block, and an earlier true
          // is kept.
          encoded = r.structure.encoded_part(r.block) || encoded;
          r.block.clear();
        }
        r.in_block = accepted;
        r.structure.observe(l, true, accepted, seen);
      }
    }
    EXPECT_EQ(encoded, c.encoded) << c.title;
  }
}

TEST(MimeStructure, KnowsWhereADroppedBodyEnds) {
  struct Case {
    const char* title;
    std::string header;  // read up to its end; a deletion then starts
    DeletionEnd end;
    std::vector<std::pair<std::string, bool>> lines;  // and whether each ends the body
  };
  const std::string multi = "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: x/y\n\n";
  // With a known boundary, blank lines, bare dashes and the longer --bb do not end the body; --b
  // does. Without parts, --b is plain text of the message. In a block found in a body, where no
  // boundary is known, a line of dashes such as --x is enough. In the last case boundary*=x cannot
  // be read, so --x passes and the outer --o-- ends the body.
  const Case cases[] = {
      {"a part of a readable multipart",
       multi,
       DeletionEnd::boundary,
       {{"\n", false}, {"--\n", false}, {"--bb\n", false}, {"--b\n", true}}},
      {"the body of a message without parts",
       "Subject: x\n\n",
       DeletionEnd::message_end,
       {{"\n", false}, {"--b\n", false}}},
      {"a block found in a body: no boundary known",
       "Subject: x\n\nContent-Type: x/y\n\n",
       DeletionEnd::blank_or_dashes,
       {{"data\n", false}, {"--x\n", true}}},
      {"an inner boundary that cannot be read: the outer one ends it",
       "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/mixed; boundary*=x\n\n",
       DeletionEnd::boundary,
       {{"--x\n", false}, {"--o--\n", true}}},
  };
  for (const Case& c : cases) {
    Reader r;
    r.roles(split(c.header));
    // Taken once, where the deletion starts; the lines below are judged against this fixed answer.
    const DeletionBounds bounds = r.structure.deletion_bounds();
    EXPECT_EQ(bounds.end, c.end) << c.title;
    for (const auto& [line, ends] : c.lines) {
      // The structure observes the line first, since ends_body needs the role it was given.
      const LineRole role = r.line(line);
      EXPECT_EQ(r.structure.ends_body(bounds, line, role), ends) << c.title << ": " << line;
    }
  }
}

TEST(MimeStructure, LongLinesKeepTheRoleOfTheirFirstPiece) {
  Reader r;
  r.line("Content-Type: multipart/mixed; boundary=b\n");
  // observe is called directly because Reader::line marks its text as the start of a line. This
  // piece has no line feed, so the next one continues the same line.
  EXPECT_EQ(r.structure.observe("Subject: a long line", true, false), LineRole::message_header);
  EXPECT_EQ(r.structure.observe("--b\n", false, false), LineRole::message_header);  // no delimiter: the tail of a line
  // The tail above did not end the header, so a blank line still has one to end.
  EXPECT_EQ(r.line("\n"), LineRole::header_end);
  EXPECT_EQ(r.structure.observe("body ", true, false), LineRole::body);
  EXPECT_EQ(r.structure.observe("--b\n", false, false), LineRole::body);
  EXPECT_EQ(r.line("--b\n"), LineRole::delimiter);
}

TEST(MimeStructure, UuencodedBlocks) {
  // The line with a lone ` gets the letter d, although is_uu_data_line refuses it. "begin a.txt"
  // is given B because its role is settled before the next line is seen; the data line then opens
  // the block and is d. Without data the later "end" is an ordinary body line. The NUL case passes
  // its length, 24, because a string built from the bare literal would stop at the NUL.
  const struct {
    const char* title;
    std::string message;
    std::string roles;
  } cases[] = {
      {"a block in the body of a message: begin, data, the zero-length line, end",
       "Subject: x\n\nsee\nbegin 644 a.txt\n#86)C\n`\nend\nafter\n", "MEBbddeB"},
      {"lines inside a block that are no data are body lines of it; \"endx\", \"end \" and \"END\" end nothing",
       "\nbegin 644 a\nnot data\nendx\nend \t\nEND\n end\nend\r\n", "EbBBBBBe"},
      {"a begin line inside a block opens the next", "\nbegin 644 a\n#86)C\nbegin 644 b\n#86)C\nend\nend\n", "EbdbdeB"},
      {"a begin line that ends a header is its body's first line and opens a block",
       "Subject: x\nbegin 644 a.txt\n#86)C\nend\n", "MSde"},
      {"a delimiter ends a block; an end line after it is a body line",
       "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nbegin 644 a\n#86)C\n--b\n\nend\n", "MEDEbdDEB"},
      {"a part header found in a block ends it", "\nbegin 644 a\n#86)C\nContent-Type: text/plain; name=x\n\nend\n",
       "EbdHEB"},
      {"a begin line without a mode opens its block when data follows", "\nbegin a.txt\n#86)C\nend\n", "EBde"},
      {"... and no block when none does", "\nbegin a.txt\ntext\nend\n", "EBBB"},
      {"begin lines of other shapes open nothing", "\nbegin 644\nbeginning 644 x\nbegin\t-1 x\n#86)C\nend\n", "EBBbde"},
      {"a NUL ends a begin line's text", std::string("\nbegin 644 \0x\n#86)C\nend\n", 24), "EBBB"},
  };
  for (const auto& c : cases) {
    Reader r;
    EXPECT_EQ(r.roles(split(c.message)), c.roles) << c.title;
  }
  // The state between the lines.
  Reader r;
  // The blank line ends an empty message header; the begin line then stands in a body.
  r.line("\n");
  EXPECT_FALSE(r.structure.in_uu_block());
  r.line("begin 644 a\n");
  EXPECT_TRUE(r.structure.in_uu_block());
  EXPECT_TRUE(r.structure.in_body());
  r.line("end\n");
  EXPECT_FALSE(r.structure.in_uu_block());
}

TEST(MimeStructure, TheMessageHeaderIsToldFromPartHeaders) {
  Reader r;
  EXPECT_TRUE(r.structure.in_message_header());
  // "From x" has no colon and is still M as the first line, while "no header here" after a Subject
  // line ended the header above.
  EXPECT_EQ(r.roles(split("From x\nContent-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\n")),
            "MMEDHE");
  EXPECT_FALSE(r.structure.in_message_header());
  r.structure.reset();
  EXPECT_TRUE(r.structure.in_message_header());
}

TEST(UuencodeLines, BeginAndEnd) {
  struct Case {
    const char* line;
    bool begin;
    const char* name;
  };
  // The mode may carry a sign, case does not matter and blanks inside the name are kept. A number
  // without a name, or a name without a number, is refused.
  const Case cases[] = {
      {"begin 644 x.exe\n", true, "x.exe"}, {"BEGIN\t-1  two words.txt\r\n", true, "two words.txt"},
      {"begin 644\n", false, ""},           {"begin x.exe\n", false, ""},
      {"beginning 644 x\n", false, ""},     {"begin +7 x", true, "x"},
  };
  for (const Case& c : cases) {
    std::string_view name;
    EXPECT_EQ(read_uu_begin_line(c.line, name), c.begin) << c.line;
    if (c.begin) {
      EXPECT_EQ(name, c.name) << c.line;
    }
  }
  // The end line is stricter than the begin line: lower case, nothing before it, and after it at
  // most a line end.
  EXPECT_TRUE(is_uu_end_line("end\n"));
  EXPECT_TRUE(is_uu_end_line("end\r\n"));
  EXPECT_TRUE(is_uu_end_line("end"));
  EXPECT_FALSE(is_uu_end_line("end \t\r\n"));
  EXPECT_FALSE(is_uu_end_line("end\t\n"));
  EXPECT_FALSE(is_uu_end_line("ends\n"));
  EXPECT_FALSE(is_uu_end_line("End\n"));
  EXPECT_FALSE(is_uu_end_line("end foo\n"));
  EXPECT_FALSE(is_uu_end_line(" end\n"));
}

TEST(UuencodeLines, BeginLinesWithoutAModeNumber) {
  const struct {
    std::string_view line;
    bool scans;
    // A first word that is no number may be a mode or part of the name, so both readings are
    // returned: "rwx y.bat" and "y.bat". With one word after_mode is empty.
    std::string_view whole, after_mode;
  } cases[] = {
      {"begin x.exe\n", true, "x.exe", ""}, {"BEGIN\trwx y.bat\r\n", true, "rwx y.bat", "y.bat"},
      {"begin abc\n", true, "abc", ""},     {"begin 644 x.exe\n", false, "", ""},
      {"begin -1 x.exe\n", false, "", ""},  {"begin \n", false, "", ""},
      {"beginx.exe\n", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string_view whole, after_mode;
    EXPECT_EQ(scan_loose_begin(c.line, whole, after_mode), c.scans) << c.line;
    if (!c.scans) continue;
    EXPECT_EQ(whole, c.whole) << c.line;
    EXPECT_EQ(after_mode, c.after_mode) << c.line;
  }
}

// The first character minus 32 is the number of bytes, and three bytes take four characters. '#'
// is 35, so 3 bytes and 4 characters; '+' is 43, so 11 bytes and 16 characters; 'M' is 77, so 45
// bytes, which need 60 characters.
TEST(UuencodeLines, DataLines) {
  EXPECT_TRUE(is_uu_data_line("+:&5L;&\\@=V]R;&0`\n"));  // 11 bytes
  EXPECT_TRUE(is_uu_data_line("#35J0\r\n"));
  EXPECT_TRUE(is_uu_data_line("#35J0X\n"));  // one character more
  EXPECT_FALSE(is_uu_data_line("`\n"));      // the end of the data
  EXPECT_FALSE(is_uu_data_line("M35J0\n"));  // too short for its length byte
  EXPECT_FALSE(is_uu_data_line("#abcd\n"));  // outside the alphabet
  EXPECT_FALSE(is_uu_data_line("is text\n"));
}

// The begin-line rule byte by byte gives what it gives on whole lines, in
// pieces of any size.
TEST(UuencodeLines, BeginLinesByteByByte) {
  for (std::string_view line : {"begin 644 x.exe\n", "BEGIN\t-1  two words.txt\r\n", "begin 644\n", "begin x.exe\n",
                                "beginning 644 x\n", "begin +7 x", "begin 644x\n", "begin \v7\fx\n", "begin 7 \r\n"}) {
    std::string_view name;
    const bool whole = read_uu_begin_line(line, name);
    UuBeginMatch match;
    bool taken = false;
    // Once the match is taken the short circuit stops further calls, so the rest of the line
    // cannot undo it.
    for (char c : line) taken = taken || match.take(c);
    EXPECT_EQ(taken, whole) << line;
  }
}

// The value is compared as a whole token in any case: a comment may follow it, but base64x is
// another word and counts as raw.
TEST(BodyEncoding, NamedByTheHeaderValue) {
  EXPECT_EQ(body_encoding(" BASE64\r\n"), BodyEncoding::base64);
  EXPECT_EQ(body_encoding("\tQuoted-Printable (comment)\n"), BodyEncoding::quoted_printable);
  EXPECT_EQ(body_encoding(" 7bit\n"), BodyEncoding::raw);
  EXPECT_EQ(body_encoding(" base64x\n"), BodyEncoding::raw);
}

}  // namespace
}  // namespace qm
