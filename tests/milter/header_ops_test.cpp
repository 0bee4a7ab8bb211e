// The header operations read from the plan against those a comparison of
// the two headers gives, on many messages (the suites' fixtures, the fuzz
// corpora, headers put together from the pieces that matter here, and,
// when QM_HEADER_OPS_MESSAGES names a directory, every file in it) under a
// few settings. Both must give the engine's output header, in every mail
// system's numbering; they must be the same operations unless a field that
// came is also in the header that goes out while the filter changes fields
// of its name (a stamp of this very version renamed and put in anew, a
// rewritten part header that keeps one of its fields): the comparison then
// keeps that field where it stood.
#include "milter/header_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/version.h"
#include "engine/engine.h"
#include "milter/mta_positions.h"
#include "support/filter_harness.h"
#include "support/header_diff.h"
#include "support/header_replay.h"
#include "support/milter_spool.h"
#include "util/strings.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

struct File {
  FILE* f = std::tmpfile();
  ~File() { std::fclose(f); }
  int fd() const { return fileno(f); }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Headers put together from the fields the filter acts on: old stamps (of
// another version and of this one), Subject lines in both cases, forged
// Delivered-To lines, a single part's own Content-Type, folded fields.
std::vector<std::string> made_messages() {
  const std::string this_stamp = std::string("X-Filtered-With: ") + kVersionText + "\n";
  const std::vector<std::string> pieces = {
      "X-Filtered-With: quillmoth 0.9\n",
      this_stamp,
      "X-QuillMoth-Info: mode=badlist action=rename count=0\n",
      "X-QuillMoth-Quarantine: 1.M2.x\n",
      "Subject: hello\n",
      "SUBJECT: loud\n",
      "Subject: folded\n\tsecond line\n",
      "Delivered-To: a@b\n",
      "Delivered-To: c@d\n continued\n",
      "Received: from x\n\tby y\n",
      "Content-Type: application/octet-stream; name=\"x.exe\"\n",
      "Content-Disposition: attachment;\n filename=\"x.exe\"\n",
  };
  const std::vector<std::string> bodies = {
      "Hello\n",
      "",
      "TVqQAAMAAAAEAAAA\n",
  };
  std::vector<std::string> out;
  // Every pair and some triples of pieces, around plain fields.
  for (std::size_t a = 0; a < pieces.size(); ++a)
    for (std::size_t b = 0; b < pieces.size(); ++b)
      for (std::size_t c = 0; c < pieces.size(); c += 3) {
        const std::string& body = bodies[(a + b + c) % bodies.size()];
        out.push_back("From: a@b\n" + pieces[a] + "To: c@d\n" + pieces[b] + pieces[c] + "\n" + body);
        out.push_back(pieces[a] + pieces[b] + "\n" + body);
      }
  const std::string multipart = "Content-Type: multipart/mixed; boundary=\"f\"\n";
  const std::string exe_part = "--f\nContent-Type: application/octet-stream; name=\"a.exe\"\n\nTVqQ\n--f--\n";
  for (const std::string& p : pieces) {
    out.push_back("From: a@b\n" + p + multipart + "\n" + exe_part);
    out.push_back(p + "Subject: s\n" + multipart + p + "\n" + exe_part);
  }
  return out;
}

std::vector<std::string> messages() {
  std::vector<std::string> all = made_messages();
  std::vector<fs::path> dirs = {fs::path(QM_TEST_DIR) / "integration", fs::path(QM_SOURCE_DIR) / "fuzz/corpus/message"};
  for (const auto& entry : fs::directory_iterator(fs::path(QM_TEST_DIR) / "e2e/cases"))
    if (fs::exists(entry.path() / "input")) all.push_back(read_file(entry.path() / "input"));
  if (const char* more = std::getenv("QM_HEADER_OPS_MESSAGES")) dirs.emplace_back(more);
  for (const fs::path& dir : dirs) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file() && (dir.filename() != "integration" || entry.path().extension() == ".eml"))
        all.push_back(read_file(entry.path()));
  }
  return all;
}

struct Setting {
  const char* what;
  void (*apply)(Settings&, OptionValues&);
};

const Setting kSettings[] = {
    {"rename", [](Settings&, OptionValues&) {}},
    {"delete, -l",
     [](Settings& s, OptionValues& o) {
       s.filter_action = FilterAction::delete_;
       o.loop = 1;
     }},
    {"search_zip, two added fields",
     [](Settings& s, OptionValues&) {
       s.search_zip = YesNo::yes;
       s.add_header = std::string("X-Checked: yes\nX-Second: folded\n\tvalue");
     }},
    {"warnings, own Subject prefixes",
     [](Settings& s, OptionValues&) {
       s.warning_text = std::string("Careful");
       s.subj_renamed.assign("[renamed]");
     }},
};

// Whether a field that came is also in the header that goes out while the
// operations touch fields of its name: the comparison may then keep it
// where the plan removes or renames it and puts an equal one in elsewhere.
bool equal_field_moves(const std::vector<HeaderField>& in, const std::vector<HeaderField>& out,
                       const std::vector<HeaderOp>& ops) {
  for (const HeaderField& f : in) {
    if (std::find(out.begin(), out.end(), f) == out.end()) continue;
    for (const HeaderOp& op : ops)
      if (equals_nocase(op.name, f.name)) return true;
  }
  return false;
}

TEST(HeaderOps, PlanGivesTheOperationsOfTheComparison) {
  const std::vector<std::string> all = messages();
  ASSERT_GT(all.size(), 300u);
  const struct {
    const MtaProfile& profile;
    qmtest::MtaModel model;
  } mtas[] = {{kPostfixProfile, qmtest::kPostfixModel},
              {kSendmailProfile, qmtest::sendmail_model(false)},
              {kSendmailProfile, qmtest::sendmail_model(true)}};
  std::size_t compared = 0, coincidences = 0;
  for (std::size_t m = 0; m < all.size(); ++m) {
    for (const Setting& setting : kSettings) {
      SCOPED_TRACE("message " + std::to_string(m) + ", " + setting.what + ":\n" + all[m].substr(0, 600));
      File in, work, out;
      ASSERT_TRUE(qmtest::spool_as_milter(in.fd(), all[m], 1 + m % 97));
      RunState run = qmtest::default_run([&](qmtest::RunConfig& r) { setting.apply(r.settings, r.options); });
      DescriptorOutput output(out.fd());
      const Outcome outcome = filter_message(run, in.fd(), work.fd(), output);
      if (outcome != Outcome::delivered && outcome != Outcome::filtered) continue;
      MessageHeader hin, hout;
      ASSERT_EQ(read_header(in.fd(), hin), HeaderRead::ok);
      std::vector<HeaderOp> planned;
      off_t body = 0;
      const PlannedHeader from_plan = header_ops_from_plan(run, in.fd(), out.fd(), hin, planned, body);
      const HeaderRead read_out = read_header(out.fd(), hout, kHeaderLimit + kHeaderLimit / 16, kFieldLimit + 64);
      ASSERT_EQ(from_plan == PlannedHeader::ok, read_out == HeaderRead::ok);
      if (read_out != HeaderRead::ok) continue;
      ++compared;
      EXPECT_EQ(body, hout.body_offset);
      EXPECT_EQ(qmtest::replay_header(hin.fields, planned), hout.fields);
      const std::vector<HeaderOp> diffed = qmtest::diff_header(hin.fields, hout.fields);
      if (planned != diffed) {
        ASSERT_TRUE(equal_field_moves(hin.fields, hout.fields, planned)) << "the plan and the comparison differ:\n"
                                                                         << testing::PrintToString(planned) << "\n"
                                                                         << testing::PrintToString(diffed);
        ++coincidences;
      }
      for (const auto& mta : mtas) {
        std::vector<HeaderOp> ops;
        ASSERT_TRUE(ops_for_mta(hin.fields, planned, mta.profile, ops));
        EXPECT_EQ(qmtest::replay_header_in_mta(mta.model, hin.fields, ops), hout.fields) << mta.profile.name;
      }
    }
  }
  std::printf("%zu runs compared, %zu where the comparison keeps an equal field that came\n", compared, coincidences);
}

}  // namespace
}  // namespace qm
