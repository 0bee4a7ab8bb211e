// Header operations rewritten for a mail system: replayed the way Postfix
// and Sendmail apply them (models of their header lists, from probes of
// the real ones), they must give the engine's output header exactly, with
// the mail system's own fields where they were. Both ways Sendmail may
// count a removed field are tried.
#include "milter/mta_positions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/version.h"
#include "support/header_diff.h"
#include "support/header_replay.h"

namespace qm {
namespace {

using Fields = std::vector<HeaderField>;
using Kind = HeaderOp::Kind;
using qmtest::kPostfixModel;
using qmtest::MtaModel;
using qmtest::sendmail_model;

// Fields inserted or changed in place; those added at the end count as one.
std::size_t edits(const std::vector<HeaderOp>& ops) {
  std::size_t n = 0;
  bool added = false;
  for (const HeaderOp& op : ops) {
    if (op.kind == Kind::insert || op.kind == Kind::change) ++n;
    if (op.kind == Kind::add) added = true;
  }
  return n + (added ? 1 : 0);
}

const HeaderField kStamp{"X-Filtered-With", std::string(" ") + kVersionText};
const HeaderField kInfo{"X-QuillMoth-Info", " mode=badlist action=rename count=0"};

struct Case {
  const char* what;
  Fields in;
  Fields out;
};

std::vector<Case> cases() {
  const HeaderField from{"From", " a@example.org"}, to{"To", " b@example.org"}, subject{"Subject", " hi"};
  const HeaderField date{"Date", " Tue, 22 Dec 2026 10:00:00 +0100"};
  auto old = [](const HeaderField& f) { return HeaderField{"Old-" + f.name, f.value}; };
  const HeaderField stamp1{"X-Filtered-With", " quillmoth 1.0"}, info1{"x-quillmoth-info", " count=2"};
  return {
      {"clean message: two stamps added", {from, to, subject}, {from, to, subject, kStamp, kInfo}},
      {"one old stamp among other fields", {from, to, stamp1, subject}, {from, to, old(stamp1), subject, kStamp, kInfo}},
      {"several old stamps, first and last field too",
       {stamp1, from, info1, to, stamp1, date, info1},
       {old(stamp1), from, old(info1), to, old(stamp1), date, old(info1), kStamp, kInfo}},
      {"old stamps in a row at the end (the message filtered before)",
       {from, to, subject, date, stamp1, info1},
       {from, to, subject, date, old(stamp1), old(info1), kStamp, kInfo}},
      {"subject changed, Delivered-To removed",
       {{"Delivered-To", " b@example.org"}, from, subject, {"Delivered-To", " c@example.org"}, stamp1},
       {from, {"Subject", " [filtered] hi"}, old(stamp1), kStamp, kInfo}},
      {"subject added when missing, one field spanning lines",
       {from, {"To", " b@example.org,\n c@example.org"}, stamp1},
       {from, {"To", " b@example.org,\n c@example.org"}, old(stamp1), kStamp, kInfo, {"Subject", " [filtered]"}}},
      {"empty header", {}, {kStamp, kInfo}},
  };
}

struct Profile {
  const char* what;
  const MtaProfile& profile;
  MtaModel model;
};

const std::vector<Profile>& profiles() {
  static const std::vector<Profile> all = {
      {"postfix", kPostfixProfile, kPostfixModel},
      {"sendmail, removed fields gone", kSendmailProfile, sendmail_model(false)},
      {"sendmail, removed fields kept and counted", kSendmailProfile, sendmail_model(true)},
  };
  return all;
}

TEST(MtaPositions, OperationsGiveTheOutputAsEachMailSystemCounts) {
  for (const Profile& p : profiles()) {
    for (const Case& c : cases()) {
      SCOPED_TRACE(std::string(p.what) + ": " + c.what);
      std::vector<HeaderOp> ops;
      ASSERT_TRUE(ops_for_mta(c.in, qmtest::diff_header(c.in, c.out), p.profile, ops));
      EXPECT_EQ(qmtest::replay_header_in_mta(p.model, c.in, ops), c.out);
    }
  }
}

// The operations as the diff gives them, each seeing the header as the ones
// before left it, miss in both: the reason for the rewriting.
TEST(MtaPositions, DiffOperationsAsTheyComeMissInPostfix) {
  const Case c = cases()[2];
  EXPECT_NE(qmtest::replay_header_in_mta(kPostfixModel, c.in, qmtest::diff_header(c.in, c.out)), c.out);
}

// Many old stamps (30 renamed: 30 inserts and the stamps added, 31 edits):
// the edits stay within the profile's bound by adding the lower part of the
// header anew, from just below Date (11 inserts above) or From (none), and
// the header stays the same.
TEST(MtaPositions, EditsBeyondTheBoundBecomeTheSameHeaderAddedAnew) {
  Fields in, out;
  const HeaderField from{"From", " a@example.org"}, date{"Date", " today"}, subject{"Subject", " hi"};
  in.push_back(from);
  out.push_back(from);
  for (int i = 0; i < 30; ++i) {
    const HeaderField stamp{"X-Filtered-With", " old " + std::to_string(i)};
    in.push_back(stamp);
    out.push_back({"Old-X-Filtered-With", stamp.value});
    if (i == 10) {
      in.push_back(date);
      out.push_back(date);
    }
  }
  in.push_back(subject);
  out.push_back(subject);
  out.push_back(kStamp);
  out.push_back(kInfo);
  struct Bound {
    std::size_t limit;
    std::size_t most_edits;  // what the best cut costs
  };
  for (const Bound& b :
       {Bound{0, 30 + 1}, Bound{100, 31}, Bound{31, 31}, Bound{30, 12}, Bound{12, 12}, Bound{11, 1}, Bound{1, 1}}) {
    SCOPED_TRACE("bound " + std::to_string(b.limit));
    MtaProfile profile = kPostfixProfile;
    profile.edit_limit = b.limit;
    std::vector<HeaderOp> ops;
    ASSERT_TRUE(ops_for_mta(in, qmtest::diff_header(in, out), profile, ops));
    EXPECT_EQ(qmtest::replay_header_in_mta(kPostfixModel, in, ops), out);
    EXPECT_EQ(edits(ops), b.most_edits);
  }
}

TEST(MtaPositions, OperationsThatDoNotFitTheMessageAreRefused) {
  const Fields in{{"From", " a"}, {"Subject", " s"}};
  std::vector<HeaderOp> ops;
  for (const HeaderOp& op : {HeaderOp{Kind::change, "Subject", 2, " x"}, HeaderOp{Kind::remove, "To", 1, {}},
                             HeaderOp{Kind::insert, "X", 3, " x"}, HeaderOp{Kind::remove, "From", 0, {}}}) {
    SCOPED_TRACE(op.name);
    EXPECT_FALSE(ops_for_mta(in, {op}, kPostfixProfile, ops));
  }
}

TEST(MtaPositions, ProfilesByNameAndByTheVersionMacro) {
  EXPECT_EQ(find_mta_profile("postfix"), &kPostfixProfile);
  EXPECT_EQ(find_mta_profile("sendmail"), &kSendmailProfile);
  EXPECT_EQ(find_mta_profile("Postfix"), nullptr);
  EXPECT_EQ(&mta_profile_for_version("Postfix 3.7.11"), &kPostfixProfile);
  EXPECT_EQ(&mta_profile_for_version(""), &kSendmailProfile);
  EXPECT_EQ(&mta_profile_for_version("8.17.1.9"), &kSendmailProfile);
}

}  // namespace
}  // namespace qm
