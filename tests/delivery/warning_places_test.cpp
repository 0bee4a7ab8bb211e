// The warnings of a filtered message placed from the plan: the output is the
// one reading every line of the message as the filter left it gives, for
// messages whose lines around the replacements are cut otherwise than in
// the spool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/warning_lines.h"
#include "delivery/delivery_pass.h"
#include "delivery/delivery_test_support.h"
#include "filter/filter_pass.h"
#include "util/line_reader.h"

namespace qm {
namespace {

using namespace std::string_literals;
using Configure = std::function<void(qmtest::RunConfig&)>;

struct Both {
  bool filtered = false;
  std::string planned;
  std::string every_line;
};

// The message through the filter pass, then delivered both ways from the same spool.
Both deliver_both(const std::string& message, const Configure& configure) {
  qm::RunState run = qmtest::default_run(configure);
  FILE* in = std::tmpfile();
  FILE* spool = std::tmpfile();
  if (!in || !spool) throw std::runtime_error("tmpfile failed");
  if (::pwrite(fileno(in), message.data(), message.size(), 0) != static_cast<ssize_t>(message.size()))
    throw std::runtime_error("input setup failed");
  run.input_fd = fileno(in);
  if (filter_pass(run, fileno(spool)) != PassResult::done) throw std::runtime_error("filter pass failed");
  std::fclose(in);
  Both both;
  both.filtered = run.counters.filtered_count != 0 && !run.killed;
  const off_t end = ::lseek(fileno(spool), 0, SEEK_CUR);
  for (BodyReading reading : {BodyReading::planned, BodyReading::every_line}) {
    FILE* out = std::tmpfile();
    if (!out || ::lseek(fileno(spool), end, SEEK_SET) != end) throw std::runtime_error("setup failed");
    if (!deliver_spool(run, fileno(spool), fileno(out), reading)) throw std::runtime_error("delivery failed");
    (reading == BodyReading::planned ? both.planned : both.every_line) = qmtest::read_whole(fileno(out));
    std::fclose(out);
  }
  std::fclose(spool);
  return both;
}

const std::string kHeader = "From: a@b\nSubject: s\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n\n";

std::string exe_part(const std::string& name, const std::string& body, const std::string& type = "application/x-foo") {
  return "--b\nContent-Type: " + type + "; name=" + name + "\nContent-Transfer-Encoding: base64\n\n" + body;
}

std::vector<std::string> shapes() {
  const std::string text = "--b\nContent-Type: text/plain\n\nhello\n\nworld\n";
  const std::string html = "--b\nContent-Type: text/html\n\n<html><head></head><body>hi</body></html>\n";
  std::vector<std::string> v;
  v.push_back(kHeader + text + exe_part("x.exe", "QUFB\n") + html + "--b--\n");
  // The text parts behind the attachments, which are dropped under delete.
  v.push_back(kHeader + exe_part("a.exe", "QUFB\nQUFB\n") + text + exe_part("b.exe", "QUFB\n") + html + text + "--b--\n");
  // A line the warnings look for in an attachment's body, and as the tail of a long line.
  v.push_back(kHeader + exe_part("x.exe", "QUFB\nContent-Type: text/plain\nQUFB\n\nQUFB\n") + "--b\n" +
              std::string(999, 'x') + "Content-Type: text/html\n\n<body>t\n" + html + "--b--\n");
  // Many parts: more replacements than the reader keeps in mind, an HTML
  // body without its tags whose search runs through the headers behind it.
  std::string many = kHeader + "--b\nContent-Type: text/html\n\nno tags here\n";
  for (int i = 0; i < 40; ++i)
    many += "--b\nContent-Disposition: attachment; filename=f" + std::to_string(i) +
            ".exe\nContent-Type: application/x-foo\n\nQUFB\n" + (i % 7 == 0 ? text : "");
  v.push_back(many + html + "--b--\n");
  // A body line longer than the backward look of one block before a replacement.
  v.push_back(kHeader + text + std::string(70000, 'y') + "\r" + std::string(3000, 'z') + "\n" +
              exe_part("x.exe", "QUFB\n") + "--b--\n");
  // A header block without a blank line before the next delimiter.
  v.push_back(kHeader + "--b\nContent-Type: text/plain; name=r.exe\n--b\nContent-Type: text/plain\n\nt\n--b--\n");
  // Not multipart: the message's own body.
  v.push_back("Subject: x\nContent-Type: text/html\n\n<html><body>x\nbegin 644 x.exe\nM86)C\n`\nend\n");
  v.push_back("Subject: no body\n");
  v.push_back("Content-Type: text/plain\n\nbegin 644 y.exe\nM86)C\n`\nend\ntail");
  return v;
}

// Line ends changed at random: CR LF, lone CRs, CRs beside line ends, NULs, long lines.
std::string mutate(const std::string& message, std::mt19937& rng) {
  std::string out;
  std::uniform_int_distribution<int> pick(0, 9);
  for (char c : message) {
    if (c != '\n') {
      out += c;
      continue;
    }
    switch (pick(rng)) {
      case 0: out += "\r\n"; break;
      case 1: out += "\r"; break;
      case 2: out += "\n\r"; break;
      case 3: out += "\r\r\n"; break;
      case 4: out += std::string(997, 'q') + "\n"; break;
      case 5: out += "\0\n"s; break;
      default: out += '\n';
    }
  }
  return out;
}

struct Setting {
  const char* title;
  Configure configure;
};

const std::vector<Setting>& settings() {
  static const std::vector<Setting> v = {
      {"both warnings",
       [](qmtest::RunConfig& r) {
         r.settings.warning_text = "TEXT WARNING";
         r.settings.warning_html = "<b>HTML WARNING</b>";
       }},
      {"the text warning under delete",
       [](qmtest::RunConfig& r) {
         r.settings.warning_text = "TEXT WARNING";
         r.settings.filter_action = FilterAction::delete_;
       }},
      {"the HTML warning behind the body tag, rewritten blocks of type text/plain",
       [](qmtest::RunConfig& r) {
         r.settings.warning_html = "<b>HTML WARNING</b>";
         r.settings.htmlwarn_pos.assign("body");
         r.settings.new_mime_type.assign("text/plain");
       }},
      {"both warnings under delete, rewritten blocks of type text/html",
       [](qmtest::RunConfig& r) {
         r.settings.warning_text = "TEXT WARNING";
         r.settings.warning_html = "<b>HTML WARNING</b>";
         r.settings.filter_action = FilterAction::delete_;
         r.settings.new_mime_type.assign("text/html");
       }},
  };
  return v;
}

TEST(WarningPlaces, PlannedReadingWritesWhatReadingEveryLineWrites) {
  std::mt19937 rng(21);
  int filtered = 0, warned = 0;
  for (const std::string& shape : shapes()) {
    for (int round = 0; round < 12; ++round) {
      const std::string message = round == 0 ? shape : mutate(shape, rng);
      for (const Setting& setting : settings()) {
        SCOPED_TRACE(std::string(setting.title) + ", round " + std::to_string(round) + ": " + message.substr(0, 200));
        const Both both = deliver_both(message, setting.configure);
        ASSERT_EQ(both.planned, both.every_line);
        filtered += both.filtered;
        warned += both.planned.find("WARNING") != std::string::npos;
      }
    }
  }
  // The cases are worth their while only when most are filtered and warned.
  EXPECT_GT(filtered, 300);
  EXPECT_GT(warned, 300);
}

TEST(WarningPlaces, WarningsLandInEveryTextBody) {
  const std::string message = shapes()[1];
  const Both both = deliver_both(message, settings()[0].configure);
  ASSERT_TRUE(both.filtered);
  EXPECT_NE(both.planned.find("Content-Type: text/plain\n\nTEXT WARNING\n\nhello"), std::string::npos);
  EXPECT_NE(both.planned.find("<html><head></head><body><b>HTML WARNING</b>hi"), std::string::npos);
  // The text part behind the HTML one gets its own.
  EXPECT_NE(both.planned.rfind("Content-Type: text/plain\n\nTEXT WARNING\n\nhello"),
            both.planned.find("Content-Type: text/plain\n\nTEXT WARNING\n\nhello"));
}

// A spool of lines drawn at random and a plan of replacements drawn at
// random over it (inside lines too), the Content-Type lines noted as the
// filter pass notes them: both readings agree whatever the cuts.
std::string random_line(std::mt19937& rng) {
  static const std::vector<std::string> lines = {
      "\n",
      "\r\n",
      "\r",
      "plain text\n",
      "Content-Type: text/plain\n",
      "content-type: TEXT/HTML; x=y\r\n",
      "Content-Type: text/html\r",
      "<html><body>\n",
      "<body>x</body>\n",
      "--b\n",
      "Co\n",
      "\0Content-Type: text/plain\n"s,
      std::string(998, 'l') + "\r\n",
      std::string(1500, 'm') + "\n",
      std::string(997, 'n') + "Content-Type: text/plain\n",
      "Subject: hi\n",
  };
  return lines[std::uniform_int_distribution<std::size_t>(0, lines.size() - 1)(rng)];
}

TEST(WarningPlaces, AnyPlanOverAnySpool) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string message = "Subject: x\nContent-Type: text/plain\n\n";
    const int count = std::uniform_int_distribution<int>(1, 60)(rng);
    for (int i = 0; i < count; ++i) message += random_line(rng);
    qm::RunState run = qmtest::default_run([&](qmtest::RunConfig& r) {
      r.counters.filtered_count = 1;
      r.counters.renamed_count = 1;
      if (round % 3 != 1) r.settings.warning_text = "TW";
      if (round % 3 != 0) r.settings.warning_html = "<HW>";
      if (round % 2) r.settings.htmlwarn_pos.assign("body");
    });
    FILE* spool = std::tmpfile();
    if (!spool || ::pwrite(fileno(spool), message.data(), message.size(), 0) != static_cast<ssize_t>(message.size()))
      throw std::runtime_error("spool setup failed");
    run.plan.reset(fileno(spool));
    run.warning_types.reset(fileno(spool));
    {
      LineReader pieces(fileno(spool));
      pieces.split_at_lone_cr();
      const WarningLines lines = warning_lines(run.settings);
      std::string_view piece, text;
      long long at = 0;
      while (pieces.next(piece, text) == LineReader::Status::piece) {
        if (lines.arms(text)) {
          ASSERT_TRUE(run.warning_types.add(at));
        }
        at += static_cast<long long>(piece.size());
      }
    }
    const auto length = static_cast<long long>(message.size());
    long long at = 0;
    while (true) {
      at += std::uniform_int_distribution<long long>(0, 400)(rng);
      if (at > length) break;
      const long long span = std::min(length - at, std::uniform_int_distribution<long long>(0, 300)(rng));
      std::string text;
      for (int n = std::uniform_int_distribution<int>(0, 2)(rng); n > 0; --n) text += random_line(rng);
      if (!text.empty() && rng() % 3 == 0) text.pop_back();
      if (span == 0 && text.empty()) continue;
      ASSERT_TRUE(run.plan.add({at, span, EditKind::replace, false, text}));
      at += span;
    }
    std::string outputs[2];
    for (BodyReading reading : {BodyReading::planned, BodyReading::every_line}) {
      FILE* out = std::tmpfile();
      if (!out || ::lseek(fileno(spool), length, SEEK_SET) != length) throw std::runtime_error("setup failed");
      ASSERT_TRUE(deliver_spool(run, fileno(spool), fileno(out), reading));
      outputs[reading == BodyReading::planned ? 0 : 1] = qmtest::read_whole(fileno(out));
      std::fclose(out);
    }
    std::fclose(spool);
    ASSERT_EQ(outputs[0], outputs[1]);
  }
}

}  // namespace
}  // namespace qm
