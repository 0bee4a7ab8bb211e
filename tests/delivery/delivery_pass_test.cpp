#include "delivery/delivery_pass.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/version.h"
#include "delivery/delivery_test_support.h"
#include "support/case_name.h"
#include "support/program_runner.h"

namespace qm {
namespace {

using namespace std::string_literals;
using qmtest::deliver;
using qmtest::delivery_run;
using qmtest::one_rename;
using Adjust = std::function<void(qmtest::RunConfig&)>;

const std::string kStamp = std::string("X-Filtered-With: ") + kVersionText + "\n";
const std::string kUnfilteredInfo = "X-QuillMoth-Info: mode=badlist action=rename count=0\n";
const std::string kRenamedInfo = "X-QuillMoth-Info: mode=badlist action=rename count=1 (filtered)\n";

struct DeliveryCase {
  const char* title;
  std::string message;
  Adjust adjust;
  std::string expected;
};

class DeliveryOutput : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(DeliveryOutput, WritesTheStampedMessage) {
  const DeliveryCase& c = GetParam();
  SCOPED_TRACE(c.title);
  auto d = deliver(c.message, delivery_run(c.adjust));
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.out, c.expected);
}

const std::string kLongPiece = "X-Filtered-With: " + std::string(982, 'b');  // 999 bytes, no line end

INSTANTIATE_TEST_SUITE_P(
    Header, DeliveryOutput,
    ::testing::Values(
        DeliveryCase{"unfiltered: the two stamps, old stamps renamed in the message header only, nothing else",
                     "From: a\nX-Filtered-With: earlier\nx-quillmoth-info: mode=all\nSubject: hi\n\n"
                     "body\nX-Filtered-With: in the body\n",
                     [](qmtest::RunConfig& r) {
                       r.settings.warning_text = "W";
                       r.settings.add_header = "X-Added: 1";
                     },
                     "From: a\nOld-X-Filtered-With: earlier\nOld-x-quillmoth-info: mode=all\nSubject: hi\n" + kStamp +
                         kUnfilteredInfo + "\nbody\nX-Filtered-With: in the body\n"},
        DeliveryCase{"filtered: every Subject line of the header prefixed, folds and body untouched",
                     "Subject: one\nsubject:two\n\tfolded\nSUBJECT:  three\n\nSubject: body\n", one_rename,
                     "Subject: [filtered] one\nSubject: [filtered]two\n\tfolded\nSubject: [filtered]  three\n" + kStamp +
                         kRenamedInfo + "\nSubject: body\n"},
        DeliveryCase{"filtered without Subject: one added behind the stamps, then add_header; the action is "
                     "the configured one",
                     "From: a\n\nbody\n",
                     [](qmtest::RunConfig& r) {
                       r.settings.filter_mode = FilterMode::all;
                       r.settings.filter_action = FilterAction::delete_;
                       r.counters.filtered_count = 2;
                       r.counters.deleted_count = 1;
                       r.counters.renamed_count = 1;
                       r.settings.add_header = "X-A: 1\nX-B: 2";
                     },
                     "From: a\n" + kStamp +
                         "X-QuillMoth-Info: mode=all action=delete count=2 (filtered)\nSubject: [filtered]\n"
                         "X-A: 1\nX-B: 2\n\nbody\n"},
        DeliveryCase{"no blank line: no stamps, no added Subject, no warning; every line is header",
                     "Subject: a\nX-Filtered-With: x\nSubject: b",
                     [](qmtest::RunConfig& r) {
                       one_rename(r);
                       r.settings.warning_text = "W";
                     },
                     "Subject: [filtered] a\nOld-X-Filtered-With: x\nSubject: [filtered] b"},
        DeliveryCase{"CR LF: written lines end in LF alone; the header's text/html picks the HTML warning",
                     "From: a\r\nContent-Type: text/html\r\n\r\n<html><body>\r\nhi\r\n",
                     [](qmtest::RunConfig& r) {
                       one_rename(r);
                       r.settings.warning_text = "T";
                       r.settings.warning_html = "<p>W</p>";
                     },
                     "From: a\r\nContent-Type: text/html\r\n" + kStamp + kRenamedInfo +
                         "Subject: [filtered]\n\n<html><body><p>W</p>\r\nhi\r\n"},
        DeliveryCase{"a header line over 999 bytes: its tail is no blank line, the stamp follows the whole line",
                     kLongPiece + "\n\nbody\n",
                     {},
                     "Old-" + kLongPiece + "\n" + kStamp + kUnfilteredInfo + "\nbody\n"},
        DeliveryCase{"the tail of a long header line is not a header line of its own",
                     "X-Long: " + std::string(991, 'b') + "Subject: no\nSubject: yes\n\nbody\n", one_rename,
                     "X-Long: " + std::string(991, 'b') + "Subject: no\nSubject: [filtered] yes\n" + kStamp + kRenamedInfo +
                         "\nbody\n"},
        DeliveryCase{"NUL bytes: copied whole, lines judged up to their first NUL",
                     "Subject: a\0b\nX-Note: \0X-Filtered-With: no\nX-Filtered-With: y\0z\n\nbody \0 text\n"s, one_rename,
                     "Subject: [filtered] a\0b\nX-Note: \0X-Filtered-With: no\nOld-X-Filtered-With: y\0z\n"s + kStamp +
                         kRenamedInfo + "\nbody \0 text\n"s}),
    qmtest::CaseTitle());

// Warnings in filtered messages.
const std::string kMultipart =
    "Content-Type: multipart/alternative; boundary=\"b\"\n\npreamble\n"
    "--b\nContent-Type: text/plain\n\none\n\nmore\n"
    "--b\nContent-Type: text/html\n\n<p>no tags</p>\n"
    "--b\nContent-Type: TEXT/PLAIN; charset=us-ascii\n\ntwo\n--b--\n";
const std::string kMultipartHeader =
    "Content-Type: multipart/alternative; boundary=\"b\"\n" + kStamp + kRenamedInfo + "Subject: [filtered]\n";

INSTANTIATE_TEST_SUITE_P(
    Warnings, DeliveryOutput,
    ::testing::Values(
        DeliveryCase{"single part: an empty line, the text warning, then the blank line as read",
                     "Subject: s\n\nline\n\nline\n",
                     [](qmtest::RunConfig& r) {
                       one_rename(r);
                       r.settings.warning_text = "Careful\nsecond";
                     },
                     "Subject: [filtered] s\n" + kStamp + kRenamedInfo + "\nCareful\nsecond\n\nline\n\nline\n"},
        DeliveryCase{"multipart: preamble and every text/plain part; text/html left alone without an HTML warning",
                     kMultipart,
                     [](qmtest::RunConfig& r) {
                       one_rename(r);
                       r.settings.warning_text = "W";
                     },
                     kMultipartHeader + "\nW\n\npreamble\n--b\nContent-Type: text/plain\n\nW\n\none\n\nmore\n"
                                        "--b\nContent-Type: text/html\n\n<p>no tags</p>\n"
                                        "--b\nContent-Type: TEXT/PLAIN; charset=us-ascii\n\nW\n\ntwo\n--b--\n"},
        DeliveryCase{"multipart with both warnings: the tag search stops at the next part's header", kMultipart,
                     [](qmtest::RunConfig& r) {
                       one_rename(r);
                       r.settings.warning_text = "W";
                       r.settings.warning_html = "[H]";
                     },
                     kMultipartHeader + "\nW\n\npreamble\n--b\nContent-Type: text/plain\n\nW\n\none\n\nmore\n"
                                        "--b\nContent-Type: text/html\n\n[H]<p>no tags</p>\n"
                                        "--b\nContent-Type: TEXT/PLAIN; charset=us-ascii\n\nW\n\ntwo\n--b--\n"}),
    qmtest::CaseTitle());

// Where the HTML warning lands in a single-part HTML message.
struct HtmlCase {
  const char* title;
  const char* htmlwarn_pos;  // nullptr: the default
  std::string body;
  std::string expected_body;  // behind the newline that replaces the blank line
};

class HtmlWarning : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlWarning, GoesBehindTheConfiguredTags) {
  const HtmlCase& c = GetParam();
  SCOPED_TRACE(c.title);
  const std::string header = "Content-Type: text/html\n";
  auto d = deliver(header + "\n" + c.body, delivery_run([&](qmtest::RunConfig& r) {
                     one_rename(r);
                     r.settings.warning_html = "[W]";
                     if (c.htmlwarn_pos) r.settings.htmlwarn_pos.assign(c.htmlwarn_pos);
                   }));
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.out, header + kStamp + kRenamedInfo + "Subject: [filtered]\n\n" + c.expected_body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlWarning,
    ::testing::Values(
        HtmlCase{"html, head, body with attributes", nullptr,
                 "<html>\n<head><title>t</title></head>\n<body bgcolor=\"white\">\ntext\n",
                 "<html>\n<head><title>t</title></head>\n<body bgcolor=\"white\">[W]\ntext\n"},
        HtmlCase{"both tags in upper case on one line", nullptr, "<HTML><BODY>hi\nmore\n", "<HTML><BODY>[W]hi\nmore\n"},
        HtmlCase{"a body tag over two lines does not count; the search goes on", nullptr,
                 "<html>\n<body\nclass=x>\n<body>x\n", "<html>\n<body\nclass=x>\n<body>[W]x\n"},
        HtmlCase{"no html tag: the very start of the body", nullptr, "<body>hi\n", "[W]<body>hi\n"},
        HtmlCase{"separators only: the very start of the body", ", \t", "<html><body>hi\n", "[W]<html><body>hi\n"},
        HtmlCase{"the list order decides", "body html", "<html><body>x\n", "<html><body>[W]x\n"},
        HtmlCase{"a tag whose > lies beyond its 511-byte chunk does not count", nullptr,
                 "<html" + std::string(600, ' ') + ">\n", "[W]<html" + std::string(600, ' ') + ">\n"},
        HtmlCase{"NUL bytes in the prefix are copied and counted", nullptr, "a\0b\n<html><body>z\n"s,
                 "a\0b\n<html><body>[W]z\n"s},
        HtmlCase{"an HTML part at the end of the spool", nullptr, "", "[W]"}),
    qmtest::CaseTitle());

TEST(DeliverySpool, BytesBehindTheMessageAreCutOff) {
  auto d = deliver("From: a\n\nbody\n", delivery_run(), "stale tail\n");
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.out, "From: a\n" + kStamp + kUnfilteredInfo + "\nbody\n");
  EXPECT_EQ(d.spool, "From: a\n\nbody\n");
}

// A failure anywhere means the message was not delivered.
TEST(DeliveryFailure, OutputThatCannotBeWritten) {
  FILE* spool = std::tmpfile();
  ASSERT_NE(spool, nullptr);
  const std::string message = "From: a\n\nbody\n";
  ASSERT_EQ(::write(fileno(spool), message.data(), message.size()), static_cast<ssize_t>(message.size()));
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  RunState run = delivery_run();
  // The message fits in the output buffer: only the final flush sees the failure.
  EXPECT_EQ(deliver_spool(run, fileno(spool), full), 0);
  ::close(full);
  std::fclose(spool);
}

TEST(DeliveryFailure, StandardOutputThatIsTheSpool) {
  FILE* spool = std::tmpfile();
  ASSERT_NE(spool, nullptr);
  ASSERT_EQ(::write(fileno(spool), "From: a\n\n", 9), 9);
  RunState run = delivery_run();
  EXPECT_EQ(deliver_spool(run, fileno(spool), fileno(spool)), 0);
  std::fclose(spool);
}

TEST(DeliveryFailure, SpoolThatCannotBeRead) {
  qmtest::TempDir dir;
  const std::string path = dir.file("spool", "From: a\n\nbody\n");
  int spool = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(spool, 0);
  ASSERT_EQ(::lseek(spool, 0, SEEK_END), 14);
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  RunState run = delivery_run();
  EXPECT_EQ(deliver_spool(run, spool, fileno(out)), 0);
  ::close(spool);
  std::fclose(out);
}

// The Subject prefix: the first counted event with a prefix set wins.
struct SubjectCase {
  const char* title;
  RunCounters counters;
  const char* banned;
  const char* exec;
  const char* deleted;
  const char* renamed;
  const char* any;  // add_subject
  int expected_result;
  std::string expected;
};

class SubjectPrefix : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(SubjectPrefix, FollowsThePrecedence) {
  const SubjectCase& c = GetParam();
  SCOPED_TRACE(c.title);
  RunState run = delivery_run([&](qmtest::RunConfig& r) {
    r.counters = c.counters;
    r.settings.subj_banned.assign(c.banned);
    r.settings.subj_exec.assign(c.exec);
    r.settings.subj_deleted.assign(c.deleted);
    r.settings.subj_renamed.assign(c.renamed);
    r.settings.add_subject.assign(c.any);
  });
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    Writer out(fileno(file));
    EXPECT_EQ(rewrite_subject(out, run, " Report\n"), c.expected_result);
    ASSERT_TRUE(out.flush());
  }
  EXPECT_EQ(qmtest::read_whole(fileno(file)), c.expected);
  std::fclose(file);
}

// Counters: filtered, banned, exec, deleted, renamed.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubjectPrefix,
    ::testing::Values(
        SubjectCase{"banned before renamed", {2, 1, 0, 0, 1}, "[B]", "", "", "[R]", "[F]", 1, "Subject: [B] Report\n"},
        SubjectCase{
            "banned without a prefix falls through", {2, 1, 0, 0, 1}, "", "", "", "[R]", "[F]", 1, "Subject: [R] Report\n"},
        SubjectCase{"a chosen # writes nothing and ends the search", {2, 1, 0, 0, 1}, "#", "", "", "[R]", "[F]", 0, ""},
        SubjectCase{"exec before deleted", {1, 0, 1, 1, 0}, "[B]", "[X]", "[D]", "", "[F]", 1, "Subject: [X] Report\n"},
        SubjectCase{"deleted before renamed", {2, 0, 0, 1, 1}, "", "", "[D]", "[R]", "[F]", 1, "Subject: [D] Report\n"},
        SubjectCase{"a prefix without its event is not used",
                    {1, 0, 0, 0, 1},
                    "[B]",
                    "[X]",
                    "[D]",
                    "",
                    "[F]",
                    1,
                    "Subject: [F] Report\n"},
        SubjectCase{"add_subject # writes nothing", {1, 0, 0, 0, 1}, "", "", "", "", "#", 0, ""},
        SubjectCase{"## is a prefix like any other", {1, 0, 0, 0, 1}, "", "", "", "", "##", 1, "Subject: ## Report\n"},
        SubjectCase{"nothing counted, nothing written", {0, 0, 0, 0, 0}, "[B]", "[X]", "[D]", "[R]", "[F]", 0, ""}),
    qmtest::CaseTitle());

TEST(DeliverySubject, ABannedHashAddsNoSubject) {
  auto d = deliver("From: a\n\nbody\n", delivery_run([](qmtest::RunConfig& r) {
                     one_rename(r);
                     r.counters.banned_count = 1;
                     r.settings.subj_banned.assign("#");
                   }));
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.out, "From: a\n" + kStamp + kRenamedInfo + "\nbody\n");
}

}  // namespace
}  // namespace qm
