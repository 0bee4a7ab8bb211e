// The holding area of the delivery plan: edits held out of order come out
// in spool order, and edits inside a range noted before them give way. A
// plan past its memory bound reads back from its spill file as noted.
#include "core/delivery_plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qm {
namespace {

Edit cut(long long offset, long long length, std::string_view text = {}) {
  return {offset, length, EditKind::replace, false, text};
}
Edit mark(long long offset, EditKind kind, long long length = 0) { return {offset, length, kind, false, {}}; }

std::string listed(const DeliveryPlan& plan) {
  std::string out;
  plan.rewind();
  Edit e;
  while (plan.next(e))
    out += std::to_string(e.offset) + "+" + std::to_string(e.length) +
           (e.text.empty() ? "" : "'" + std::string(e.text) + "'") + " ";
  return out;
}

TEST(DeliveryPlan, HeldEditsComeOutInSpoolOrder) {
  const struct {
    const char* what;
    std::vector<Edit> held;
    bool with_first;
    Edit first;
    const char* listed;
  } cases[] = {
      {"in order as held", {mark(5, EditKind::subject, 0), cut(9, 2)}, false, cut(0, 0), "5+0 9+2 "},
      {"a field dropped after its Subject mark", {mark(10, EditKind::subject, 8), cut(10, 20)}, false, cut(0, 0), "10+20 "},
      {"a later drop overlapping an earlier one is cut", {cut(10, 10), cut(15, 10)}, false, cut(0, 0), "10+10 20+5 "},
      {"a text replacement inside a drop goes", {cut(20, 5, "x"), cut(18, 10)}, false, cut(0, 0), "18+10 "},
      {"a block rewritten late, behind a drop", {cut(40, 3)}, true, cut(30, 5, "b"), "30+5'b' 40+3 "},
      {"what is inserted at an offset goes before the range dropped from there",
       {cut(10, 0, "i"), cut(10, 5), mark(10, EditKind::header_end)},
       false,
       cut(0, 0),
       "10+0'i' 10+5 "},
      {"held edits inside the first give way", {cut(31, 2), cut(50, 0, "i")}, true, cut(30, 5, "b"), "30+5'b' 50+0'i' "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeliveryPlan plan;
    plan.reset(-1);
    ASSERT_TRUE(plan.add(cut(2, 1)));
    plan.hold();
    for (const Edit& e : c.held) ASSERT_TRUE(plan.add(e));
    ASSERT_TRUE(plan.release(c.with_first ? &c.first : nullptr));
    EXPECT_EQ(listed(plan), std::string("2+1 ") + c.listed);
  }
}

TEST(DeliveryPlan, WithdrawnRewritesLeaveTheRestHeld) {
  DeliveryPlan plan;
  plan.reset(-1);
  plan.hold();
  ASSERT_TRUE(plan.add(cut(1, 4, "early")));
  ASSERT_TRUE(plan.add(cut(10, 2)));
  ASSERT_TRUE(plan.add(cut(12, 3, "block")));
  ASSERT_TRUE(plan.add(mark(20, EditKind::old_field, 0)));
  plan.withdraw_held_rewrites(10);
  ASSERT_TRUE(plan.release(nullptr));
  EXPECT_EQ(listed(plan), "1+4'early' 10+2 20+0 ");
}

TEST(DeliveryPlan, SpilledRecordsReadBackWhole) {
  // Texts of many sizes, so that records straddle the blocks read back
  // from the spill file and its end, where memory goes on.
  const int spool = ::open("/tmp", O_TMPFILE | O_RDWR, 0600);
  ASSERT_GE(spool, 0);
  DeliveryPlan plan;
  plan.reset(spool);
  std::vector<std::string> texts;
  long long offset = 0;
  for (int i = 0; i < 3000; ++i) {
    texts.push_back(std::string(static_cast<std::size_t>(i * 37 % 500), static_cast<char>('a' + i % 26)));
    ASSERT_TRUE(plan.add(cut(offset, i % 7, texts.back())));
    offset += 10;
  }
  plan.rewind();
  Edit e;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(plan.next(e)) << i;
    EXPECT_EQ(e.offset, static_cast<long long>(i) * 10);
    EXPECT_EQ(e.length, static_cast<long long>(i % 7));
    ASSERT_EQ(e.text, texts[i]) << i;
  }
  EXPECT_FALSE(plan.next(e));
  EXPECT_TRUE(plan.ok());
  ::close(spool);
}

}  // namespace
}  // namespace qm
