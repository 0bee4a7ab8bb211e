/*
 * Feeds MIME part header lines to the line parser and checks what they leave in a PartHeader:
 * field values, the name and filename slots, and the flags about them. The header object carries
 * the state between calls, so the lines of one block must go in order into the same object, with
 * each call's result passed on as the next in_block. Tables of cases cover which lines are
 * accepted, how a name is found and how its value is read. Further tests hand the rest of a cut
 * line to parse_header_tail, and the last ones bound the time and the text sizes on packed and
 * random lines.
 */
#include "mime/header_parser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

// Feeds lines as the filter pass does (in_block is true exactly when the
// previous line was accepted) and returns what each call gave.
std::vector<bool> feed(PartHeader& h, const std::vector<std::string>& lines, bool in_block = false) {
  std::vector<bool> results;
  for (const auto& line : lines) {
    // The result doubles as the next input, so one refused line also cuts off the continuation
    // lines after it until a field line opens a block again. The header is not reset here, so a
    // second call with the same object adds to what the first one recorded.
    in_block = parse_header_line(line, in_block, h);
    results.push_back(in_block);
  }
  return results;
}

// Runs one realistic block through both ways of writing a non-ASCII name, encoded words in
// Content-Type and numbered sections in Content-Disposition. Each has its own slot, so neither
// overwrites the other.
TEST(ParseHeaderLine, SixLineBlockWithEncodedWordsAndSections) {
  PartHeader h;
  auto results = feed(h, {
                             "Content-Type: application/octet-stream;\n",
                             "\tname=\"=?utf-8?Q?S=C3=A4mple_file.exe?=\"\n",
                             "Content-Transfer-Encoding: base64\n",
                             "Content-Disposition: attachment;\n",
                             "\tfilename*0*=utf-8''S%C3%A4mple%20file;\n",
                             "\tfilename*1*=.exe\n",
                             "\n",
                         });
  // The blank line is fed with in_block true and is still refused, which is how the end of the
  // block shows.
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, true, false}));
  EXPECT_EQ(h.has_name, 1);
  EXPECT_EQ(h.content_type, "application/octet-stream");
  EXPECT_EQ(h.transfer_encoding, "base64");
  EXPECT_EQ(h.current, NameSlot::filename);
  // In the encoded word, the underscore becomes a blank and =C3=A4 becomes two bytes. The slot
  // still holds this after the Content-Disposition line has moved current to the other slot.
  EXPECT_EQ(h.name.value, "S\xC3\xA4mple file.exe");
  EXPECT_EQ(h.name.form, NameForm::encoded_words);
  EXPECT_EQ(h.name.charset, "utf-8");
  EXPECT_EQ(h.name.encoding, 'Q');
  // The two sections are joined after their percent escapes are decoded, so %20 gives the blank.
  // The utf-8'' prefix stays part of the value and is not split off into charset, which is why
  // charset is expected to be empty below.
  EXPECT_EQ(h.filename.value, "utf-8''S\xC3\xA4mple file.exe");
  EXPECT_EQ(h.filename.form, NameForm::continuation);
  EXPECT_EQ(h.filename.extended, 1);
  EXPECT_EQ(h.filename.charset, "");
}

// A line that starts with one of the known field names is accepted whatever in_block says, in any
// letter case and with blanks or a tab before the colon. A line that starts with white space
// counts just when a block is in progress. Other lines end the block, even if a field name or
// name= stands further along in them.
TEST(ParseHeaderLine, WhichLinesBelongToABlock) {
  struct Case {
    std::string_view line;
    bool in_block;
    bool result;
  } cases[] = {
      {"content-type: text/plain\n", false, true},
      {"CONTENT-TRANSFER-ENCODING: 7bit\n", false, true},
      {"Content-Disposition: inline\n", false, true},
      {"Content-ID: <x@y>\n", false, true},
      {"Content-Description: a file\n", false, true},
      {"Content-Type : text/plain\n", false, true},  // blanks before the colon
      {"Content-Disposition\t: inline\n", false, true},
      {"Content-Type x: text/plain\n", false, false},
      {"Content-Type", false, false},
      {"Content-Typ\xE5: x\n", false, false},
      {"Content-Length: 5\n", false, false},
      {"Content-Type:", false, true},
      {"\tname=\"a.exe\"\n", false, false},  // a continuation line outside a block
      {" name=\"a.exe\"\n", false, false},
      {"\tname=\"a.exe\"\n", true, true},
      {"   \n", true, true},
      {"\ffilename=\"a.exe\"\n", true, true},  // form feed and vertical tab fold too
      {"\vfilename=\"a.exe\"\n", true, true},
      {"\ffilename=\"a.exe\"\n", false, false},
      {" Content-Type: x\n", false, false},
      {"\n", true, false},
      {"\r\n", true, false},
      {"", true, false},
      {"Subject: Content-Type: x\n", true, false},
      {"X-Name: name=\"a.exe\"\n", true, false},
  };
  for (const auto& c : cases) {
    PartHeader h;
    // Gives a name somewhere to go before the call. With no slot selected, the checks below would
    // pass even if a refused line were searched for names.
    h.current = NameSlot::name;
    EXPECT_EQ(parse_header_line(c.line, c.in_block, h), c.result) << c.line;
    if (!c.result) {
      EXPECT_EQ(h.has_name, 0) << c.line;
      EXPECT_TRUE(h.name.value.empty()) << c.line;
    }
  }
}

// A field value runs to a semicolon, a tab or the line end and is then trimmed of blanks, while
// its letter case and inner blanks stay, as in "a b".
TEST(ParseHeaderLine, HeaderValues) {
  struct Case {
    std::string_view line;
    std::string_view content_type, transfer_encoding, content_id;
    NameSlot current;
  } cases[] = {
      {"content-type:  Text/Plain \t; charset=x\n", "Text/Plain", "", "", NameSlot::name},
      {"Content-Type:\ttext/plain\n", "old", "", "", NameSlot::name},  // a tab ends the value at once
      {"Content-Type:;name=x\n", "old", "", "", NameSlot::name},
      {"Content-Type:\n", "old", "", "", NameSlot::name},
      {"Content-Type:\r\n", "old", "", "", NameSlot::name},
      {"Content-Type:   ;\n", "", "", "", NameSlot::name},  // blanks read, then trimmed away
      {"Content-Type: a b\r\n", "a b", "", "", NameSlot::name},
      {"Content-Transfer-Encoding: base64\r\n", "old", "base64", "", NameSlot::none},
      {"Content-ID: <part1@x>\n", "old", "", "<part1@x>", NameSlot::none},
      {"Content-Disposition: attachment; size=3\n", "old", "", "", NameSlot::filename},
      {"Content-Description: text/html\n", "old", "", "", NameSlot::none},
      {"Content-Type: t\xC3\xA4xt/x\n", "t\xC3\xA4xt/x", "", "", NameSlot::name},
  };
  for (const auto& c : cases) {
    PartHeader h;
    // The preset text tells an untouched field from one set to empty. "Content-Type:;name=x" has
    // no byte to read and leaves "old", while "Content-Type:   ;" reads three blanks, trims them
    // and stores an empty value.
    h.content_type.assign("old");
    ASSERT_TRUE(parse_header_line(c.line, false, h)) << c.line;
    EXPECT_EQ(h.content_type, c.content_type) << c.line;
    EXPECT_EQ(h.transfer_encoding, c.transfer_encoding) << c.line;
    EXPECT_EQ(h.content_id, c.content_id) << c.line;
    // Content-Type selects the name slot and Content-Disposition the filename slot. The other
    // fields select none, so on a new header current stays at none.
    EXPECT_EQ(h.current, c.current) << c.line;
  }
}

TEST(ParseHeaderLine, ValuesAreCutAt511AndNotFoldedIn) {
  PartHeader h;
  std::string type(600, 't');
  // The folded "more/type" is not appended, because the field already has a value from its own
  // line. The later calls reuse this header, and each Content-Type line replaces the stored type
  // instead of adding to it.
  feed(h, {"Content-Type:" + type + "\n", "\tmore/type\n"});
  EXPECT_EQ(h.content_type, std::string(511, 't'));
  // The blank after the colon is one of the 511 bytes read.
  feed(h, {"Content-Type: " + type + "\n"});
  EXPECT_EQ(h.content_type, std::string(510, 't'));
  // The 511 bytes are taken before trimming: blanks that fill them leave nothing.
  feed(h, {"Content-Type:" + std::string(520, ' ') + "x/y\n"});
  EXPECT_EQ(h.content_type, "");
}

// A field whose own line holds no value is read from its next line, as
// readers unfold it (a renamed part lost its Content-Transfer-Encoding).
TEST(ParseHeaderLine, AValueOnTheLineAfterItsFieldName) {
  const struct {
    const char* what;
    std::vector<std::string> lines;
    std::string_view content_type, transfer_encoding;
    int any_container_type, any_encoded;
  } cases[] = {
      {"encoding on the next line", {"Content-Transfer-Encoding:\n", " base64\n"}, "", "base64", 0, 1},
      {"blanks after the colon, a tab before the value",
       {"Content-Transfer-Encoding: \n", "\tbase64\n"},
       "",
       "base64",
       0,
       1},
      {"type on the next line", {"Content-Type:\n", " message/rfc822\n"}, "message/rfc822", "", 1, 0},
      {"another field comes first",
       {"Content-Transfer-Encoding:\n", "Content-Type: text/plain\n", " base64\n"},
       "text/plain",
       "",
       0,
       0},
      {"a value of its own line is not joined", {"Content-Transfer-Encoding: 7bit\n", " base64\n"}, "", "7bit", 0, 0},
  };
  // An empty field waits for its value only until the next field line. In the row where another
  // field comes first, Content-Type ends the wait, so the folded base64 goes neither to the
  // transfer encoding nor to the type, which already has its own value.
  for (const auto& c : cases) {
    PartHeader h;
    feed(h, c.lines);
    EXPECT_EQ(h.content_type, c.content_type) << c.what;
    EXPECT_EQ(h.transfer_encoding, c.transfer_encoding) << c.what;
    // Both flags must follow a value found on the folded line just as one on the field's own line:
    // message/rfc822 sets any_container_type and base64 sets any_encoded, while text/plain and
    // 7bit leave them at 0.
    EXPECT_EQ(h.any_container_type, c.any_container_type) << c.what;
    EXPECT_EQ(h.any_encoded, c.any_encoded) << c.what;
  }
}

// One block and the name record it must leave. An empty value with has_name 1 is a valid
// expectation: a name was seen, but it was empty or could not be read.
struct NameCase {
  const char* what;
  std::vector<std::string> lines;  // the first starts a block
  std::string_view value;          // of the slot `current` designates at the end
  int has_name;
  NameForm form;
  int extended;
};

// Each case gets a new header, since slots add up over lines. The lines must include a
// Content-Type or Content-Disposition line, or there is no current slot and the case fails at the
// null check. That check returns from this function alone, so the caller's loop goes on with the
// next case. The results of feed are not looked at, so a refused line shows up just through the
// slot.
void check(const NameCase& c) {
  PartHeader h;
  feed(h, c.lines);
  const NameParam* slot = h.current_slot();
  ASSERT_NE(slot, nullptr) << c.what;
  EXPECT_EQ(slot->value, c.value) << c.what;
  EXPECT_EQ(h.has_name, c.has_name) << c.what;
  EXPECT_EQ(slot->form, c.form) << c.what;
  EXPECT_EQ(slot->extended, c.extended) << c.what;
}

TEST(ParseHeaderLine, NameValueShapes) {
  const NameCase cases[] = {
      {"quoted", {"Content-Type: a/b; name=\"v.exe\"\n"}, "v.exe", 1, NameForm::plain, 0},
      {"quoted with blanks inside", {"Content-Type: a/b; name=\" my file.exe \"\n"}, "my file.exe", 1, NameForm::plain, 0},
      {"unquoted with blanks around", {"Content-Type: a/b; name = v.exe ;x\n"}, "v.exe", 1, NameForm::plain, 0},
      {"unquoted up to CR LF", {"Content-Type: a/b; name=v.exe\r\n"}, "v.exe", 1, NameForm::plain, 0},
      {"blank then assignment then quote",
       {"Content-Disposition: a; filename  =  \"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"empty quoted value", {"Content-Type: a/b; name=\"\"\n"}, "", 1, NameForm::plain, 0},
      {"missing closing quote", {"Content-Type: a/b; name=\"v; w.exe\r\n"}, "v; w.exe", 1, NameForm::plain, 0},
      {"quoted value ends at the first quote", {"Content-Type: a/b; name=\"a\\\"b.exe\"\n"}, "a\\", 1, NameForm::plain, 0},
      {"case of the letters is free", {"Content-Type: a/b; NaMe=\"v.exe\"\n"}, "v.exe", 1, NameForm::plain, 0},
      {"filename in the name slot", {"Content-Type: a/b;\n", "\tfilename=\"v.exe\"\n"}, "v.exe", 1, NameForm::plain, 0},
      {"bytes from 0x80 up", {"Content-Type: a/b; name=\"\xC3\xA4\xFF.exe\"\n"}, "\xC3\xA4\xFF.exe", 1, NameForm::plain, 0},
      {"the line ends right after the letters", {"Content-Type: a/b;", "\tname=\"x\"name"}, "x", 1, NameForm::plain, 0},
  };
  for (const auto& c : cases) check(c);
}

// The scan has to keep track of quotes and comments to know which semicolons begin a parameter. In
// another parameter's value a backslash does protect a quote: c="a\"; name=b.txt" is one value, so
// the name is x.exe. Name and filename both write to the current slot, so filename="a"; name="b"
// on one line gives "ab".
TEST(ParseHeaderLine, NameCountsWhereAParameterBegins) {
  const NameCase cases[] = {
      {"charset before the name",
       {"Content-Type: text/plain; charset=us-ascii; name=\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"size before the filename",
       {"Content-Disposition: attachment; size=1; filename=\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"quoted date holding a semicolon",
       {"Content-Disposition: attachment; creation-date=\"Mon; 1 Jan\"; filename=v.exe\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"comment holding an equals sign",
       {"Content-Type: application/octet-stream (a=b); name=\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"a comment where a parameter begins",
       {"Content-Disposition: attachment; (a=b; c) filename=\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"equals sign inside the media type",
       {"Content-Type: application/octet=stream; name=\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"parameters before the name on a continuation line",
       {"Content-Type: text/plain;\n", "\tcharset=us-ascii; name=\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"blanks and a tab around the equals sign",
       {"Content-Type: a/b; name\t=\t\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"the letters in the media type set has_name",
       {"Content-Type: application/x-username; charset=x\n"},
       "",
       1,
       NameForm::plain,
       0},
      {"the letters in another parameter's value are no name",
       {"Content-Disposition: attachment; filename=\"v.exe\"; x=\"username=a.txt\"; y=name=b.txt\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"a semicolon inside quotes begins no parameter",
       {"Content-Disposition: attachment; filename=\"v.exe\"; title=\"a; name=b.txt\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"a quoted pair in another parameter's value",
       {"Content-Type: application/octet-stream; c=\"a\\\"; name=b.txt\"; name=x.exe\n"},
       "x.exe",
       1,
       NameForm::plain,
       0},
      {"a quoted backslash before the closing quote",
       {"Content-Type: a/b; c=\"a\\\\\"; name=x.exe\n"},
       "x.exe",
       1,
       NameForm::plain,
       0},
      {"later name parameters of the line are joined",
       {"Content-Disposition: attachment; filename=\"a\"; name=\"b\"\n"},
       "ab",
       1,
       NameForm::plain,
       0},
      {"no equals sign at all", {"Content-Type: a/b;\n", "\tname\n"}, "", 0, NameForm::plain, 0},
      {"a media type folded onto its own line is no name",
       {"Content-Type:\n", "\tapplication/x-username\n"},
       "",
       0,
       NameForm::plain,
       0},
  };
  for (const auto& c : cases) check(c);
}

// Only a parameter called name or filename, alone or with section marks,
// names a file: one whose name merely holds the letters is no name.
TEST(ParseHeaderLine, WhichParameterNamesNameAFile) {
  // The place right after the colon counts as the start of a parameter too, so
  // "Content-Disposition: filename=v.exe" yields a name although no disposition type comes first.
  // The whole parameter name is compared, also when a fold separates it from its equals sign, so
  // the folded username stays no name.
  const NameCase cases[] = {
      {"username", {"Content-Type: text/plain; charset=utf-8; username=bob\n"}, "", 0, NameForm::plain, 0},
      {"xname", {"Content-Type: text/plain; xname=bob\n"}, "", 0, NameForm::plain, 0},
      {"namex", {"Content-Type: text/plain; namex=bob\n"}, "", 0, NameForm::plain, 0},
      {"names", {"Content-Type: a/b; names=x\n"}, "", 0, NameForm::plain, 0},
      {"filenames", {"Content-Disposition: attachment; filenames=x.exe\n"}, "", 0, NameForm::plain, 0},
      // A reader reads one; its value cannot be read here, so the name is empty.
      {"text after the asterisk",
       {"Content-Disposition: a; filename*boundary=\"v.exe\"\n"},
       "",
       1,
       NameForm::continuation,
       0},
      {"on a continuation line", {"Content-Type: text/plain;\n", "\tusername=bob\n"}, "", 0, NameForm::plain, 0},
      {"right after the colon", {"Content-Disposition: username=bob\n"}, "", 0, NameForm::plain, 0},
      {"folded before its equals sign", {"Content-Type: a/b; username\n", "\t=bob\n"}, "", 0, NameForm::plain, 0},
      {"filename right after the colon", {"Content-Disposition: filename=v.exe\n"}, "v.exe", 1, NameForm::plain, 0},
      // A byte that cannot stand in a parameter name parts it: a reader may
      // skip it or take it for a separator.
      {"after an 8-bit byte", {"Content-Type:\xFFname=v.exe\n"}, "v.exe", 1, NameForm::plain, 0},
      {"after a comma", {"Content-Disposition: attachment; a,filename=v.exe\n"}, "v.exe", 1, NameForm::plain, 0},
      {"before a control byte",
       {"Content-Type: a/b; name*0*\x01\n", "\t=a%2Eexe\n"},
       "a.exe",
       1,
       NameForm::continuation,
       1},
      {"name after blanks, right after the colon", {"Content-Type:  NAME = v.exe\n"}, "v.exe", 1, NameForm::plain, 0},
      {"section marks",
       {"Content-Disposition: a; FileName*0=\"v\"; filename*1*=.exe\n"},
       "v.exe",
       1,
       NameForm::continuation,
       1},
  };
  for (const auto& c : cases) check(c);
}

// A parameter name may be parted from its equals sign by one or more folds, so the header has to
// remember an unfinished name between calls, star marks included: name*0* followed by a line with
// =utf-8''a%2Eexe is extended and decoded. If the next line does not complete it, the remembered
// name is dropped and that line is read on its own, which still finds filename="v.exe" there.
TEST(ParseHeaderLine, FoldsAndBytesThatHidNothing) {
  using namespace std::string_literals;
  // The rows with a NUL byte need the s suffix. A plain literal would become a std::string that
  // ends at the NUL, and the bytes the row is about would not reach the parser.
  const NameCase cases[] = {
      {"folding between the name and its equals sign",
       {"Content-Type: a/b; name\n", " =\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"folding with a tab, sections on the next line",
       {"Content-Disposition: attachment; filename\r\n", "\t*0*=utf-8''v.exe\r\n"},
       "utf-8''v.exe",
       1,
       NameForm::continuation,
       1},
      {"a star before the fold, the equals sign after it",
       {"Content-Type: application/octet-stream;\n", "\tname*0*\n", "\t=utf-8''a%2Eexe\n"},
       "utf-8''a.exe",
       1,
       NameForm::continuation,
       1},
      {"an extended name folded before its equals sign",
       {"Content-Disposition: attachment; filename*\r\n", " = utf-8''a%2Eexe\r\n"},
       "utf-8''a.exe",
       1,
       NameForm::continuation,
       1},
      {"a section number before the fold",
       {"Content-Type: a/b;\n", "\tname*0\n", "\t=\"a%2E\"\n"},
       "a.",
       1,
       NameForm::continuation,
       0},
      {"the next line without an equals sign is read as usual",
       {"Content-Type: a/b; name\n", "\tx=1; filename=\"v.exe\"\n"},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"a NUL byte hides nothing after it",
       {"Content-Type: application/octet-stream\0; name=\"v.exe\"\n"s},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"a NUL byte ends a value",
       {"Content-Type: a/b; name=\"v.exe\0.txt\"; x=\"; name=y\"\n"s},
       "v.exe",
       1,
       NameForm::plain,
       0},
      {"a form feed folds", {"Content-Type: a/b;\n", "\ffilename=\"v.exe\"\n"}, "v.exe", 1, NameForm::plain, 0},
  };
  for (const auto& c : cases) check(c);
  // A NUL ends the media type as it ends a name value, so the x behind it does not become part of
  // the type.
  PartHeader h;
  feed(h, {"Content-Type: text/plain\0x; name=\"v\"\n"s});
  EXPECT_EQ(h.content_type, "text/plain");
}

// A block line longer than 999 bytes comes in pieces; the later ones are read
// on from where the scan stood. A piece cut inside what may be a name makes
// the record unsure.
TEST(ParseHeaderLine, LaterPiecesOfALongLine) {
  // A name that a cut falls into is not put together again: has_name is set, the slot keeps what
  // the first piece gave, such as "v.e", and name_unsure tells readers not to rely on it. This
  // differs from a fold, where the next line completes the name. "chars" followed by "et=x" cannot
  // become a name, so that record stays sure.
  struct Case {
    const char* what;
    std::string first, tail;  // the first piece has no line end
    std::string_view value;
    int has_name, unsure;
  } cases[] = {
      {"a name after a long comment", "Content-Disposition: attachment (" + std::string(900, 'x'),
       "xx); filename=\"v.exe\"\n", "v.exe", 1, 0},
      {"cut inside a quoted value of another parameter", "Content-Type: a/b; x=\"" + std::string(900, 'x'),
       "; name=y.txt\"; name=\"v.exe\"\n", "v.exe", 1, 0},
      {"cut where a parameter begins", "Content-Type: a/b; x=" + std::string(900, 'x') + ";", " name=\"v.exe\"\n", "v.exe",
       1, 0},
      {"cut inside the letters", "Content-Type: a/b; x=" + std::string(900, 'x') + "; filena", "me=\"v.exe\"\n", "", 1, 1},
      {"cut inside the value", "Content-Type: a/b; x=" + std::string(900, 'x') + "; name=\"v.e", "xe\"\n", "v.e", 1, 1},
      {"cut before the equals sign", "Content-Type: a/b; x=" + std::string(900, 'x') + "; name", "=\"v.exe\"\n", "", 1, 1},
      {"cut inside a parameter that is no name", "Content-Type: a/b; x=" + std::string(900, 'x') + "; chars", "et=x\n", "",
       0, 0},
  };
  for (const auto& c : cases) {
    PartHeader h;
    // The first piece has to go through parse_header_line, since that leaves in the header the
    // quote, comment and parameter state from which parse_header_tail reads on.
    ASSERT_TRUE(parse_header_line(c.first, false, h)) << c.what;
    EXPECT_TRUE(parse_header_tail(c.tail, h)) << c.what;
    EXPECT_EQ(h.current_slot()->value, c.value) << c.what;
    EXPECT_EQ(h.has_name, c.has_name) << c.what;
    EXPECT_EQ(h.name_unsure, c.unsure) << c.what;
  }
}

// A line cut at every position from just before a name parameter to just
// past its value: the name is read whole, or the record is unsure, never a
// name that lost its letters or its marks. The same for a quoted value of
// another parameter holding a quoted pair and what looks like a name.
TEST(ParseHeaderLine, EveryCutNearAName) {
  struct Case {
    const char* what;
    std::string head, param;  // the line is head, filler, param
    std::string_view value;
  } cases[] = {
      {"filename after a semicolon", "Content-Disposition: attachment; x=", "; filename=\"v.exe\"\n", "v.exe"},
      {"name with section marks", "Content-Type: a/b; x=", "; name*0*=utf-8''v%2Eexe\n", "utf-8''v.exe"},
      {"filename right after the colon and blanks", "Content-Disposition:", " filename=v.exe\n", "v.exe"},
      {"a quoted pair in another value", "Content-Type: a/b; c=\"", "\\\"; name=b.txt\"; name=v.exe\n", "v.exe"},
  };
  for (const auto& c : cases) {
    // A head that ends at the colon gets blanks as filler, so that the name is still the first
    // thing after the colon. A filler of x would put other text in front of it.
    const bool blank_filler = c.head.back() == ':';
    const std::string line = c.head + std::string(900, blank_filler ? ' ' : 'x') + c.param;
    const std::size_t param = c.head.size() + 900;
    // Starts two bytes before the parameter text, to cover cuts in the filler, and stops so that
    // the tail holds at least one byte besides the line end.
    for (std::size_t cut = param - 2; cut < line.size() - 1; ++cut) {
      // Signed, so that cuts before the parameter show as negative offsets in the messages.
      const long at = static_cast<long>(cut) - static_cast<long>(param);
      PartHeader h;
      ASSERT_TRUE(parse_header_line(line.substr(0, cut), false, h));
      EXPECT_TRUE(parse_header_tail(line.substr(cut), h));
      EXPECT_EQ(h.has_name, 1) << c.what << " cut " << at;
      // An unsure record may hold a partial value, so the text is compared just for sure ones.
      // That a name was there must be reported for every cut, which the check above demands.
      if (!h.name_unsure) {
        EXPECT_EQ(h.current_slot()->value, c.value) << c.what << " cut " << at;
      }
    }
  }
  // Where the cut leaves the whole name to one piece, it is read for sure.
  const std::string line = "Content-Disposition: attachment; x=" + std::string(900, 'x') + "; filename=\"v.exe\"\n";
  // The first cut takes off only the line end, the second falls right before "; filename", so in
  // each case one piece holds the whole parameter. A parser that marked every cut line unsure
  // would pass the loop above but fail here.
  for (std::size_t from_end : {std::size_t{1}, line.size() - line.find("; filename")}) {
    PartHeader h;
    parse_header_line(line.substr(0, line.size() - from_end), false, h);
    parse_header_tail(line.substr(line.size() - from_end), h);
    EXPECT_EQ(h.name_unsure, 0) << from_end;
    EXPECT_EQ(h.filename.value, "v.exe") << from_end;
  }
}

// The first starred name switches the slot to the continuation form for good. Text stored before
// that stays raw, and every later value is percent-decoded and left untrimmed, even under a plain
// name: "a%41", then "b", then "c%41 " gives "a%41bcA ". Section numbers do not sort anything, so
// *1 standing before *0 gives "secondfirst".
TEST(ParseHeaderLine, ContinuationSections) {
  const NameCase cases[] = {
      {"plain and quoted sections, escapes decoded",
       {"Content-Disposition: attachment;\n", "\tfilename*0=abc; filename*1=\"d%41e\"\n"},
       "abcdAe",
       1,
       NameForm::continuation,
       0},
      {"joined in the order they stand",
       {"Content-Disposition: attachment;\n", "\tfilename*1=\"second\";\n", "\tfilename*0=\"first\"\n"},
       "secondfirst",
       1,
       NameForm::continuation,
       0},
      {"plain first, then every later value decoded",
       {"Content-Type: a/b;\n", "\tname=\"a%41\"\n", "\tname*0=\"b\"\n", "\tname=\"c%41 \"\n"},
       "a%41bcA ",
       1,
       NameForm::continuation,
       0},
      {"extended with prefix kept",
       {"Content-Disposition: attachment; filename*=utf-8'en'%E2%82%AC.exe\r\n"},
       "utf-8'en'\xE2\x82\xAC.exe",
       1,
       NameForm::continuation,
       1},
      {"extended sticks once set",
       {"Content-Disposition: a;\n", "\tfilename*0*=x''a\n", "\tfilename*1=b\n"},
       "x''ab",
       1,
       NameForm::continuation,
       1},
      {"form 2 values are not trimmed and take no encoded words",
       {"Content-Disposition: a;\n", "\tfilename*0=\" =?a?Q?b?= \"\n"},
       " =?a?Q?b?= ",
       1,
       NameForm::continuation,
       0},
      {"a section number without value",
       {"Content-Disposition: a;\n", "\tfilename*0=\"\"\n"},
       "",
       1,
       NameForm::continuation,
       0},
      // Only a "*=" after the starred occurrence makes it extended.
      {"*= only before the starred occurrence",
       {"Content-Disposition: a;\n", "\tfilename=\"a\" x*=1; name*1=\"c\"\n"},
       "ac",
       1,
       NameForm::continuation,
       0},
      {"*= after the starred occurrence",
       {"Content-Disposition: a;\n", "\tfilename=\"a\" x*=1; name*1=\"c\" *=\n"},
       "ac",
       1,
       NameForm::continuation,
       1},
  };
  for (const auto& c : cases) check(c);
}

// White space between two words is dropped, also across a fold, so a blank in the name has to come
// from an underscore inside a word. A folded line adds to the value just when the slot already
// holds decoded words; a plain "v" does not take the word below it. When decoding fails, nothing
// is added: the slot keeps its earlier text, or stays empty and plain with has_name 1.
TEST(ParseHeaderLine, EncodedWordNames) {
  const NameCase cases[] = {
      {"two words, white space dropped",
       {"Content-Type: a/b; name=\"=?utf-8?B?QUJD?= =?utf-8?Q?d.exe?=\"\n"},
       "ABCd.exe",
       1,
       NameForm::encoded_words,
       0},
      {"decoded text is not trimmed", {"Content-Type: a/b; name=\" =?x?Q?y?= \"\n"}, " y ", 1, NameForm::encoded_words, 0},
      {"word without its closing", {"Content-Type: a/b; name=\"=?utf-8?Q?virus.exe\"\n"}, "", 1, NameForm::plain, 0},
      {"failure keeps what came before",
       {"Content-Type: a/b;\n", "\tname=\"=?u?Q?a?=\"\n", "\tname=\"=?u?X?b?=\"\n"},
       "a",
       1,
       NameForm::encoded_words,
       0},
      {"a plain value with a closing only",
       {"Content-Type: a/b; name=\"what?=x.exe\"\n"},
       "what",
       1,
       NameForm::encoded_words,
       0},
      {"folded over two lines",
       {"Content-Type: a/b;\n", "\tname=\"=?utf-8?Q?virus?=\n", "\t=?utf-8?Q?_part.exe?=\"\n"},
       "virus part.exe",
       1,
       NameForm::encoded_words,
       0},
      {"folded word holding the letters after its first equals sign",
       {"Content-Type: a/b;\n", "\tname=\"=?u?Q?a?=\n", "\t=?u?Q?_name.exe?=\"\n"},
       "a name.exe",
       1,
       NameForm::encoded_words,
       0},
      {"folded text that is no word adds nothing",
       {"Content-Type: a/b; name=\"=?u?Q?v?=\"\n", "\tplain text\n"},
       "v",
       1,
       NameForm::encoded_words,
       0},
      {"no folding for a plain name", {"Content-Type: a/b; name=\"v\"\n", "\t=?u?Q?w?=\n"}, "v", 1, NameForm::plain, 0},
      {"folding only on continuation lines",
       {"Content-Type: a/b; name=\"=?u?Q?v?=\"\n", "Content-ID: =?u?Q?w?=\n"},
       "v",
       1,
       NameForm::encoded_words,
       0},
  };
  for (const auto& c : cases) check(c);
  PartHeader h;
  feed(h, {"Content-Type: a/b; name=\"=?utf-8?Q?a?= =?iso-8859-1?B?QUJD?=\"\n"});
  // The slot has room for one charset and one encoding, and the last word sets both.
  EXPECT_EQ(h.name.charset, "iso-8859-1");
  EXPECT_EQ(h.name.encoding, 'B');
}

TEST(ParseHeaderLine, SlotsFollowTheLastTypeOrDispositionLine) {
  PartHeader h;
  feed(h, {"Content-Type: a/b; name=\"n1\"\n", "Content-Disposition: attachment;\n", "\tfilename=\"f1\"\n",
           "Content-Type: c/d;\n", "\tname=\"n2\"\n", "\n"});
  // The second Content-Type line returns to the same name slot, and its name is appended to the
  // first, whereas content_type is replaced. The blank line at the end clears nothing.
  EXPECT_EQ(h.name.value, "n1n2");
  EXPECT_EQ(h.filename.value, "f1");
  EXPECT_EQ(h.content_type, "c/d");
  EXPECT_EQ(h.current, NameSlot::name);

  // No name before a Content-Type or Content-Disposition line, not even in
  // an accepted line of the block.
  PartHeader early;
  feed(early, {"Content-Transfer-Encoding: base64\n", "\tname=\"v.exe\"\n", "Content-ID: <name=x>\n"});
  EXPECT_EQ(early.has_name, 0);
  EXPECT_EQ(early.current, NameSlot::none);
  EXPECT_TRUE(early.name.value.empty());
  EXPECT_TRUE(early.filename.value.empty());
}

TEST(ParseHeaderLine, SlotStopsGrowingAt511Bytes) {
  PartHeader h;
  std::string part(300, 'a');
  feed(h, {"Content-Type: a/b;\n", "\tname=\"" + part + "\"\n", "\tname=\"" + std::string(300, 'b') + "\"\n"});
  // The first value fills 300 of the 511 bytes, so 211 bytes of the second still fit and the rest
  // is dropped.
  EXPECT_EQ(h.name.value, part + std::string(211, 'b'));

  // A single quoted value is read up to 511 bytes.
  PartHeader one;
  feed(one, {"Content-Type: a/b; name=\"" + std::string(700, 'c') + "\"\n"});
  EXPECT_EQ(one.name.value, std::string(511, 'c'));
}

TEST(ParseHeaderLine, OccurrenceInsideALongValueIsSearchedAfterIt) {
  // The next search starts five bytes after the letters plus the value's
  // length, so a name inside the value is not taken for a parameter.
  PartHeader h;
  // Later names on a line are appended to the slot, so taking the inner name= for a parameter
  // would lengthen the value. The exact comparison below would show that.
  feed(h, {"Content-Type: a/b; name=\"name=x\"\n"});
  EXPECT_EQ(h.name.value, "name=x");
}

// A line packed with starred occurrences and no values costs time in
// proportion to its length: each occurrence must not rescan the rest of the
// line. The line is far longer than the filter pass ever passes, so that a
// rescan would take seconds where one pass takes milliseconds.
TEST(ParseHeaderLine, PackedOccurrencesStayLinear) {
  // The one "*=" stands at the very end, the worst place for a parser that looks for it anew from
  // each star: 40000 searches over 100000 bytes on average make about four billion steps.
  std::string line = "\t";
  for (int i = 0; i < 40000; ++i) line += "name*";
  line += "*=\n";
  PartHeader h;
  // Opens the block and selects the name slot before the clock starts, so the packed line can be
  // passed as a continuation line.
  feed(h, {"Content-Type: a/b;\n"});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(parse_header_line(line, true, h));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(seconds, 1.0);
  EXPECT_EQ(h.has_name, 1);
  EXPECT_EQ(h.name.form, NameForm::continuation);
  EXPECT_EQ(h.name.extended, 1);
}

// Lines of up to 999 bytes built from the pieces that steer the parser,
// with and without a block in progress, must stay inside every buffer (the
// sanitizer build checks) and keep every text within its field.
TEST(ParseHeaderLine, ArbitraryLinesStayInsideTheirBuffers) {
  const std::string_view heads[] = {
      "Content-Type:",       "Content-Disposition:", "content-id:", "\t", " ", "x", "Content-Transfer-Encoding:",
      "Content-Description:"};
  // The last piece needs its explicit length, since a string_view made from the bare literal would
  // be empty and no NUL byte would get into the lines.
  const std::string_view pieces[] = {"name",
                                     "NAME*",
                                     "*0*",
                                     "*1",
                                     "=",
                                     " ",
                                     "\"",
                                     ";",
                                     "=?",
                                     "?=",
                                     "?",
                                     "Q?",
                                     "B?",
                                     "QUJD",
                                     "%41",
                                     "%",
                                     "_",
                                     "\t",
                                     "\r",
                                     "\xE4",
                                     "filename*=",
                                     "utf-8''",
                                     std::string_view("\0", 1)};
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 5000; ++round) {
    PartHeader h;
    bool in_block = false;
    for (int line_no = 0; line_no < 6; ++line_no) {
      std::string line(heads[rng() % std::size(heads)]);
      // About half the lines aim for fewer than 80 bytes and the rest for up to 999, so both short
      // folds and nearly full lines occur.
      std::size_t target = rng() % 2 ? rng() % 80 : rng() % 1000;
      while (line.size() < target) {
        const auto& p = pieces[rng() % std::size(pieces)];
        // The filler runs of up to 199 bytes can add up within one value, which pushes values past
        // the 511-byte limit checked below.
        if (rng() % 4 == 0) line.append(static_cast<std::size_t>(rng() % 200), 'v');
        line += p;
      }
      // Leaves room for the line end, so a line has at most 999 bytes with it.
      if (line.size() > 998) line.resize(998);
      line += '\n';
      // Tries the tail parser on about one in eight lines, and just while a block is in progress,
      // as it reads on from state held in the header. All lines here end with a line end, so it is
      // also called after complete lines. Its result feeds in_block like that of the other call.
      in_block = rng() % 8 == 0 && in_block ? parse_header_tail(line, h) : parse_header_line(line, in_block, h);
    }
    // Both slots are checked because the random field lines move current between them within one
    // round.
    for (const NameParam* slot : {&h.name, &h.filename}) {
      ASSERT_LE(slot->value.size(), 511u);
      ASSERT_LE(slot->charset.size(), 511u);
    }
  }
}

}  // namespace
}  // namespace qm
