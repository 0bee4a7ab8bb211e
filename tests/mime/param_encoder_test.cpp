/*
 * Checks the text that encode_name_param writes for a decoded attachment name. The helpers build a
 * NameParam in one of three forms (plain, encoded word, numbered sections), and check() compares
 * the output with the exact expected text or demands a refusal. The tests go from the normal
 * output of each form through its escaping and section cuts to the size limits. The last two cover
 * values that would change the header or be decoded again if they were written as themselves.
 */
#include "mime/param_encoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm {
namespace {

NameParam slot_of(NameForm form, std::string_view value, int extended = 0, std::string_view charset = "",
                  char encoding = 0) {
  NameParam slot;
  slot.value.assign(value);
  slot.form = form;
  slot.extended = extended;
  slot.charset.assign(charset);
  slot.encoding = encoding;
  return slot;
}

NameParam word(std::string_view value, char encoding, std::string_view charset = "utf-8") {
  return slot_of(NameForm::encoded_words, value, 0, charset, encoding);
}
// With extended 1 the sections are percent-escaped and the value itself must bring the
// charset'language' prefix; with 0 they are quoted strings.
NameParam sections(std::string_view value, int extended) { return slot_of(NameForm::continuation, value, extended); }

struct Case {
  const char* label;
  NameParam slot;
  std::string_view param;
  std::optional<std::string> expected;  // none: the encoder must fail
};

void check(const Case& c) {
  Text512 out;
  const bool written = encode_name_param(c.slot, c.param, out);
  // On a refusal the content of out is not compared; it is just printed to help with a failing
  // case.
  if (!c.expected) {
    EXPECT_FALSE(written) << c.label << ": wrote " << out.view();
  } else {
    EXPECT_TRUE(written) << c.label;
    EXPECT_EQ(out.view(), *c.expected) << c.label;
  }
}

constexpr std::nullopt_t kFails = std::nullopt;
// C3 A4 is one letter in UTF-8. The space, '_' and '.' are there because the forms treat them
// differently: Q writes the space as '_' and so must write '_' as =5F, but keeps the dot.
const std::string kSample = "S\xC3\xA4mple file_exe.txt";

TEST(EncodeNameParam, WritesEachFormExactly) {
  // Sections are joined by a semicolon and a line feed, and the tab in param makes the next one a
  // continuation line. In an extended value the first two apostrophes close the prefix and stay; a
  // third belongs to the name and becomes %27.
  const Case cases[] = {
      {"plain", slot_of(NameForm::plain, "virus_exe.txt"), "\tfilename", "\tfilename=\"virus_exe.txt\""},
      {"Q word", word(kSample, 'Q'), "\tname", "\tname=\"=?utf-8?Q?S=C3=A4mple_file=5Fexe.txt?=\""},
      {"B word", word(kSample, 'B'), "\tname", "\tname=\"=?utf-8?B?U8OkbXBsZSBmaWxlX2V4ZS50eHQ=?=\""},
      {"extended", sections("utf-8''" + kSample, 1), "\tfilename", "\tfilename*0*=utf-8''S%C3%A4mple%20file%5Fexe%2Etxt"},
      {"extended, two sections", sections("utf-8''A very long attachment name with many words_exe.txt", 1), "\tfilename",
       "\tfilename*0*=utf-8''A%20very%20long%20attachment%20name%20with%20;\n"
       "\tfilename*1*=many%20words%5Fexe%2Etxt"},
      {"quoted, two sections", sections("A very long attachment name with many many words_exe.txt", 0), "\tfilename",
       "\tfilename*0=\"A very long attachment name with many many words_ex\";\n"
       "\tfilename*1=\"e.txt\""},
      {"third apostrophe escaped", sections("utf-8'en'it's here.txt", 1), "\tname",
       "\tname*0*=utf-8'en'it%27s%20here%2Etxt"},
  };
  for (const auto& c : cases) check(c);
}

TEST(EncodeNameParam, EmptyValueOrUnknownFormFails) {
  for (auto form : {NameForm::plain, NameForm::encoded_words, NameForm::continuation}) {
    for (int extended : {0, 1}) {
      Text512 out;
      // Charset and encoding are filled in, so the empty value is the one reason left to refuse.
      EXPECT_FALSE(encode_name_param(slot_of(form, "", extended, "utf-8", 'Q'), "\tname", out));
    }
  }
  Text512 out;
  EXPECT_FALSE(encode_name_param(slot_of(static_cast<NameForm>(3), "a.txt"), "\tname", out));
}

TEST(EncodeNameParam, WordEncodings) {
  // B turns three bytes into four characters: 4 bytes leave one over and get two pads, 5 bytes get
  // one, 6 bytes none. An encoding of 0 is written as Q.
  const Case cases[] = {
      {"Q specials", word("a b_c=d?e.f", 'Q'), "\tname", "\tname=\"=?utf-8?Q?a_b=5Fc=3Dd=3Fe.f?=\""},
      {"Q literals and high bytes", word("x!:\\-\"\xFF\t", 'Q'), "\tname", "\tname=\"=?utf-8?Q?x!:=5C-=22=FF=09?=\""},
      {"no letter becomes Q", word("a b", 0), "\tname", "\tname=\"=?utf-8?Q?a_b?=\""},
      {"B two pads", word("abcd", 'B'), "\tname", "\tname=\"=?utf-8?B?YWJjZA==?=\""},
      {"B one pad", word("abcde", 'B'), "\tname", "\tname=\"=?utf-8?B?YWJjZGU=?=\""},
      {"B no pad", word("abcdef", 'B'), "\tname", "\tname=\"=?utf-8?B?YWJjZGVm?=\""},
  };
  for (const auto& c : cases) check(c);
}

TEST(EncodeNameParam, SectionRules) {
  const std::string a51(51, 'a');
  // A section is closed once it holds 51 characters or more, and an escape is not split: two
  // apostrophes and 48 letters make 50, %20 brings the section to 53, and b opens the next. The
  // prefix counts towards the length.
  const Case cases[] = {
      {"prefix kept, '.' and '-' escaped after it", sections("utf-8'en-us'a.b-c", 1), "\tfilename",
       "\tfilename*0*=utf-8'en-us'a%2Eb%2Dc"},
      {"fewer than two apostrophes: nothing escaped", sections("it's.v1-final_x", 1), "\tfilename",
       "\tfilename*0*=it's.v1-final_x"},
      {"quoted sections keep every byte", sections("a%41 b.txt", 0), "\tfilename", "\tfilename*0=\"a%41 b.txt\""},
      {"51 characters: one section", sections(a51, 0), "\tname", "\tname*0=\"" + a51 + "\""},
      {"52nd character opens section 1", sections(a51 + "b", 0), "\tname", "\tname*0=\"" + a51 + "\";\n\tname*1=\"b\""},
      {"an escape ends a section at 53", sections("''" + std::string(48, 'a') + " b", 1), "\tname",
       "\tname*0*=''" + std::string(48, 'a') + "%20;\n\tname*1*=b"},
  };
  for (const auto& c : cases) check(c);
}

// Each pair is the longest value written and the first one refused.
TEST(EncodeNameParam, SizeLimitsAtTheirBoundaries) {
  struct Limit {
    const char* label;
    NameParam (*make)(std::string_view);
    std::string_view param;
    std::size_t longest;
    std::size_t written;  // length of the text for the longest value
  } limits[] = {
      {"plain name", [](std::string_view v) { return slot_of(NameForm::plain, v); }, "\tname", 503, 511},
      {"plain filename", [](std::string_view v) { return slot_of(NameForm::plain, v); }, "\tfilename", 499, 511},
      {"Q", [](std::string_view v) { return word(v, 'Q'); }, "\tfilename", 162, 186},
      {"Q, worst case reaching 501", [](std::string_view v) { return word(v, 'Q', "utf-16"); }, "\tfilename", 161, 186},
      {"B", [](std::string_view v) { return word(v, 'B'); }, "\tfilename", 362, 508},
      {"quoted sections", [](std::string_view v) { return sections(v, 0); }, "\tfilename", 363, 489},
      {"extended sections", [](std::string_view v) { return sections(v, 1); }, "\tfilename", 364, 482},
  };
  for (const auto& l : limits) {
    Text512 out;
    // The temporary string lives until the end of the whole expression, so the view that make
    // receives holds through the encoding.
    EXPECT_TRUE(encode_name_param(l.make(std::string(l.longest, 'a')), l.param, out)) << l.label;
    EXPECT_EQ(out.size(), l.written) << l.label;
    EXPECT_FALSE(encode_name_param(l.make(std::string(l.longest + 1, 'a')), l.param, out)) << l.label;
  }
}

// A decoded name may hold any byte. What goes out as itself must not break
// the header line, close a quoted string or add a parameter; what is escaped
// or encoded stays as it is.
TEST(EncodeNameParam, RefusesNamesThatWouldInjectHeaderText) {
  // 50 letters put a following backslash at place 51, the last of section 0 and right before the
  // closing quote. With 49 letters it is the 50th and stands inside the section.
  const std::string a50(50, 'a');
  // The charset of an encoded word and the prefix of an extended value are written as themselves,
  // so they are checked byte by byte. An extended value with fewer than two apostrophes is not
  // escaped at all, so a space or semicolon in it is refused instead.
  const Case cases[] = {
      {"plain CR LF", slot_of(NameForm::plain, "a.txt\r\nBcc: x"), "\tname", kFails},
      {"plain LF", slot_of(NameForm::plain, "a\nb"), "\tname", kFails},
      {"plain CR", slot_of(NameForm::plain, "a\rb"), "\tname", kFails},
      {"plain quote", slot_of(NameForm::plain, "a.txt\"; x=\"y"), "\tname", kFails},
      {"plain backslash before the closing quote", slot_of(NameForm::plain, "a.txt\\"), "\tname", kFails},
      {"plain inner backslash (a reader would drop it)", slot_of(NameForm::plain, "virus.ex\\e"), "\tname", kFails},

      {"Q encodes line breaks and quotes", word("a\r\n\"b", 'Q'), "\tname", "\tname=\"=?utf-8?Q?a=0D=0A=22b?=\""},
      {"B encodes line breaks", word("\r\n", 'B'), "\tname", "\tname=\"=?utf-8?B?DQo=?=\""},
      {"charset with quote", word("a", 'Q', "utf\"-8"), "\tname", kFails},
      {"charset with question mark", word("a", 'Q', "utf?8"), "\tname", kFails},
      {"charset with LF", word("a", 'Q', "utf\n8"), "\tname", kFails},
      {"charset with CR", word("a", 'B', "utf\r8"), "\tname", kFails},
      {"charset with backslash", word("a", 'Q', "utf8\\"), "\tname", kFails},
      {"charset with equals sign", word("a", 'Q', "=x"), "\tname", kFails},
      {"charset with space", word("a", 'Q', "utf 8"), "\tname", kFails},
      {"charset of token bytes", word("a", 'Q', "x-A_1.b:c+d"), "\tname", "\tname=\"=?x-A_1.b:c+d?Q?a?=\""},

      {"quoted section LF", sections("a\nb", 0), "\tname", kFails},
      {"quoted section CR", sections("a\rb", 0), "\tname", kFails},
      {"quoted section quote", sections("a\"b", 0), "\tname", kFails},
      {"backslash ends the last section", sections("a.txt\\", 0), "\tname", kFails},
      {"backslash ends section 0", sections(a50 + "\\" + "b", 0), "\tname", kFails},
      {"backslash inside a section", sections(a50.substr(1) + "\\" + "bc", 0), "\tname", kFails},

      {"prefix with ;", sections("utf-8;x=y''a", 1), "\tname", kFails},
      {"prefix with =", sections("utf-8'x=y'a", 1), "\tname", kFails},
      {"prefix with LF", sections("utf-8\n''a", 1), "\tname", kFails},
      {"prefix with CR", sections("utf-8'\r'a", 1), "\tname", kFails},
      {"prefix with quote", sections("utf-8\"''a", 1), "\tname", kFails},
      {"prefix with %", sections("utf%2D8''a", 1), "\tname", kFails},
      {"no apostrophes, a space", sections("a b.txt", 1), "\tname", kFails},
      {"one apostrophe, a semicolon", sections("it's;x=y", 1), "\tname", kFails},
      {"after the prefix everything is escaped", sections("utf-8''a;b=c\"\r\n", 1), "\tname",
       "\tname*0*=utf-8''a%3Bb%3Dc%22%0D%0A"},
  };
  for (const auto& c : cases) check(c);
}

// A value written as itself must not hold the start of an encoded word:
// readers would decode it and show another name than the one judged.
TEST(EncodeNameParam, RefusesToWriteAnEncodedWord) {
  // After 50 letters '=' is the 51st character and '?' begins section 1. Readers join the
  // sections, so the opening has to be looked for in the whole value.
  const std::string a50(50, 'a');
  // It is the opening =? that counts: a closing ?= or a lone equals sign passes.
  const Case cases[] = {
      {"plain", slot_of(NameForm::plain, "=?utf-8?Q?x.exe?="), "\tfilename", kFails},
      {"plain, opening only", slot_of(NameForm::plain, "a=?b"), "\tfilename", kFails},
      {"plain, closing only is harmless", slot_of(NameForm::plain, "a?=b"), "\tfilename", "\tfilename=\"a?=b\""},
      {"plain, equals sign alone", slot_of(NameForm::plain, "a=b.txt"), "\tfilename", "\tfilename=\"a=b.txt\""},
      {"quoted section", sections("=?utf-8?Q?x.exe?=", 0), "\tfilename", kFails},
      {"quoted sections, opening across the cut", sections(a50 + "=?utf-8?Q?x.exe?=", 0), "\tfilename", kFails},
      {"extended sections escape it", sections("utf-8''=?x?=", 1), "\tfilename", "\tfilename*0*=utf-8''%3D%3Fx%3F%3D"},
      {"a Q word escapes it", word("=?x?=", 'Q'), "\tname", "\tname=\"=?utf-8?Q?=3D=3Fx=3F=3D?=\""},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace qm
