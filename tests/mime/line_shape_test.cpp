/*
 * Exercises the quick reading of Content-* header lines. read_line_shape either refuses a line or
 * fills a LineShape with offsets into it, which is why the accessors are handed the same line
 * again. The first tests settle which lines are accepted, where their parts stand and how the
 * letters "name" are noticed in the value. The last one runs parse_header_line over whole blocks
 * with shapes and without, and demands equal records.
 */
#include "mime/line_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mime/header_parser.h"

namespace qm {
namespace {

// A refusal does not mean a malformed line: a tab before the value or a comment is ordinary header
// text that is left to the full parser.
TEST(LineShape, WhichLinesHaveTheCommonShape) {
  struct Case {
    const char* line;
    bool shaped;
  };
  // The last three rows fail on the field name: one letter missing, a field outside the three
  // accepted above, and a blank before the colon.
  const Case cases[] = {
      {"Content-Type: application/octet-stream; name=\"part0.exe\"\n", true},
      {"content-TYPE:text/plain;charset=us-ascii;\r\n", true},
      {"Content-Disposition: attachment; filename=a.pdf \t\n", true},
      {"Content-Transfer-Encoding: base64\r\n", true},
      {"Content-Type: a/b; title=\"x;y = z?\"\n", true},
      {"Content-Type:\ttext/plain\n", false},                  // a tab before the value
      {"Content-Type: text/plain (c)\n", false},               // a comment
      {"Content-Type: a/b; name=\"a\\\"b\"\n", false},         // a backslash
      {"Content-Type: a/b; name=\"\"\n", false},               // an empty quoted string
      {"Content-Type: a/b; name=\"=?utf-8?q?x?=\"\n", false},  // an encoded word
      {"Content-Type: a/b; name*0=x\n", false},                // sections
      {"Content-Type: a/b; name\n", false},                    // no '='
      {"Content-Type: a/b; name=\n", false},                   // no value
      {"Content-Transfer-Encoding: base64; x=y\n", false},     // no parameters there
      {"Content-Type: a/b\rx; name=y\n", false},               // a lone CR
      {"Content-Type: a/b; name=x", false},                    // no line end: a cut line
      {"Content-Typ: a/b\n", false},
      {"Content-ID: <a@b>\n", false},
      {"Content-Type : a/b\n", false},
  };
  for (const Case& c : cases) {
    LineShape shape;
    EXPECT_EQ(read_line_shape(c.line, shape, true), c.shaped) << c.line;
  }
  LineShape shape;
  // Apart from its length this line has an accepted form: 22 bytes of opening, 400 letters, a
  // quote and a line feed make 424 bytes.
  const std::string long_line = "Content-Type: a/b; x=\"" + std::string(400, 'y') + "\"\n";
  EXPECT_FALSE(read_line_shape(long_line, shape, true));
}

TEST(LineShape, WhereThingsStand) {
  const std::string_view line = "Content-Type: Multipart/Mixed; boundary=\"b 1\"; NAME=x.exe  \r\n";
  LineShape s;
  ASSERT_TRUE(read_line_shape(line, s, true));
  EXPECT_EQ(s.field, ShapeField::content_type);
  EXPECT_EQ(s.type_token(line), "Multipart");
  EXPECT_EQ(s.value(line), "Multipart/Mixed");
  ASSERT_EQ(s.param_count, 2);
  // The recorded range leaves out the quotes; that they were there is kept in the quoted flag.
  EXPECT_EQ(line.substr(s.params[0].value, s.params[0].value_length), "b 1");
  EXPECT_TRUE(s.params[0].quoted);
  EXPECT_EQ(line.substr(s.params[1].attr, s.params[1].attr_length), "NAME");
  EXPECT_EQ(s.end, ShapeEnd::blank);
  EXPECT_TRUE(s.names);
  // NAME among the parameters does not count here: name_in_value looks at the value before the
  // first semicolon, Multipart/Mixed.
  EXPECT_FALSE(s.name_in_value);
  ASSERT_TRUE(read_line_shape("Content-Type: application/x-nAme; a=b; c=dna\n", s, true));
  EXPECT_TRUE(s.name_in_value);
  // Counts how much of "name" the end of the line has matched: in c=dna the d matches nothing,
  // then n and a make 2.
  EXPECT_EQ(s.letters, 2);  // "na" ends it
  EXPECT_EQ(s.end, ShapeEnd::token);
}

// The letters in short values and at their edges (a value of 4 to 10
// bytes is read in one block of eight that reaches back before it).
TEST(LineShape, NameInAShortValue) {
  // The lengths run around that block: 3 bytes (nam), 4 (name), 10 (xxxxxxname) and a long media
  // type. Rows such as "nam; e=b" put the missing letter outside the value, where it must not
  // complete the word.
  const struct {
    const char* line;
    bool in_value;
  } cases[] = {
      {"Content-Disposition: name; a=b\n", true},
      {"Content-Disposition: NaMe; a=b\n", true},
      {"Content-Disposition: xxxxxxname; a=b\n", true},
      {"Content-Disposition: xxxxxname1; a=b\n", true},
      {"Content-Disposition: nam; e=b\n", false},
      {"Content-Disposition: xxxxxxxnam; e=b\n", false},
      {"Content-Disposition: amexxxx; a=b\n", false},
      {"Content-Disposition: nxme; name=b\n", false},
      {"Content-Type: a/name; a=b\n", true},
      {"Content-Type: nam/e; a=b\n", false},
      {"Content-Type: application/octet-streamname; a=b\n", true},
      {"Content-Type: application/octet-stream; name=b\n", false},
  };
  for (const auto& c : cases) {
    LineShape s;
    ASSERT_TRUE(read_line_shape(c.line, s, false)) << c.line;
    EXPECT_EQ(s.name_in_value, c.in_value) << c.line;
  }
}

// A block read line by line with the shapes and without them: the records
// must be the same.
TEST(LineShape, TheBlockParserReadsAShapedLineAsInFull) {
  const char* blocks[] = {
      ("Content-Type: application/octet-stream; name=\"part0.exe\"\nContent-Transfer-Encoding: BASE64\n"
       "Content-Disposition: attachment; filename=\"part0.exe\"\n"),
      "Content-Type: a/b; Name=\" spaced .exe \"; filename=x.js; charset=us-ascii\n",
      "Content-Type: application/x-name; charset=a\n",                     // the letters in the media type
      "Content-Type: a/b;\n name*0=\"x\"\nContent-Type: c/d; name=%41\n",  // a name begun in sections
      "Content-Type: message/rfc822;\nContent-Transfer-Encoding: quoted-printable \n",
      "Content-Type:\n text/plain\nContent-Disposition: inline\n name=x\n",
  };
  for (const char* block : blocks) {
    PartHeader full, quick;
    std::string_view text = block;
    bool in_block = false;
    while (!text.empty()) {
      // A block has to end in a line feed: without one find returns npos, npos + 1 wraps to 0,
      // line is empty and the loop would not end.
      const std::string_view line = text.substr(0, text.find('\n') + 1);
      text.remove_prefix(line.size());
      LineShape shape;
      const bool shaped = read_line_shape(line, shape, true);
      ContentLine seen_full = ContentLine::unknown, seen_quick = ContentLine::unknown;
      const bool a = parse_header_line(line, in_block, full, seen_full);
      // A refused line goes in with a null shape and is read in full, so quick may mix both ways
      // of reading within one block.
      const bool b = parse_header_line(line, in_block, quick, seen_quick, shaped ? &shape : nullptr);
      EXPECT_EQ(a, b) << line;
      EXPECT_EQ(seen_full, seen_quick) << line;
      in_block = a;
    }
    EXPECT_EQ(full.has_name, quick.has_name) << block;
    EXPECT_EQ(full.name.value.view(), quick.name.value.view()) << block;
    EXPECT_EQ(full.name.form, quick.name.form) << block;
    EXPECT_EQ(full.filename.value.view(), quick.filename.value.view()) << block;
    EXPECT_EQ(full.content_type.view(), quick.content_type.view()) << block;
    EXPECT_EQ(full.transfer_encoding.view(), quick.transfer_encoding.view()) << block;
    EXPECT_EQ(full.any_container_type, quick.any_container_type) << block;
    EXPECT_EQ(full.any_encoded, quick.any_encoded) << block;
    EXPECT_EQ(full.current, quick.current) << block;
    EXPECT_EQ(full.awaiting, quick.awaiting) << block;
  }
}

}  // namespace
}  // namespace qm
