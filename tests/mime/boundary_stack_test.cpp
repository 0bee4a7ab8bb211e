/*
 * Checks how multipart boundaries are read from Content-Type values and how body lines are matched
 * against the boundaries of the enclosing parts. read_boundary sorts a value into a kind, and its
 * result is pushed on a BoundaryStack whatever that kind is. Later lines are then matched from the
 * innermost entry outwards, so an entry without a usable boundary still takes up a level.
 */
#include "mime/boundary_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

// A multipart value with a missing or empty boundary is malformed. One whose boundary is there but
// cannot be read for certain, through an escape, an open quote, its length or a cut value, is
// unknown.
TEST(ReadBoundary, FromTheContentTypeValue) {
  struct Case {
    // An owning string, because the row with 201 letters is put together at run time.
    std::string value;
    bool complete;
    BoundaryKind kind;
    std::string boundary;
  };
  const Case cases[] = {
      {" multipart/mixed; boundary=\"=-=frontier\"", true, BoundaryKind::readable, "=-=frontier"},
      {" Multipart/Alternative;\tBOUNDARY = abc ; charset=x", true, BoundaryKind::readable, "abc"},
      {" multipart/mixed; x=\"a;boundary=no\"; boundary=yes", true, BoundaryKind::readable, "yes"},
      {" multipart/mixed; boundary=\"sp \"", true, BoundaryKind::readable, "sp"},
      {" multipart/mixed", true, BoundaryKind::malformed, ""},
      {" multipart/mixed; boundary=\"\"", true, BoundaryKind::malformed, ""},
      {" multipart/mixed; boundary*=us-ascii''x", true, BoundaryKind::unknown, ""},
      {" multipart/mixed; boundary=\"a\\\"b\"", true, BoundaryKind::unknown, ""},
      {" multipart/mixed; boundary=\"open", true, BoundaryKind::unknown, ""},
      {" multipart/mixed; boundary=" + std::string(201, 'b'), true, BoundaryKind::unknown, ""},
      {" multipart/mixed; boundary=cut", false, BoundaryKind::unknown, ""},
      {" multipart/mixed; x=\"long", false, BoundaryKind::unknown, ""},
      {" text/plain; boundary=abc", true, BoundaryKind::none, ""},
      {"", true, BoundaryKind::none, ""},
  };
  for (const Case& c : cases) {
    const BoundaryRead r = read_boundary(c.value, c.complete);
    EXPECT_EQ(r.kind, c.kind) << c.value;
    EXPECT_EQ(std::string(r.boundary), c.boundary) << c.value;
  }
}

TEST(BoundaryStack, MatchesDelimiterLinesInnermostFirst) {
  BoundaryStack s;
  s.push(read_boundary("multipart/mixed; boundary=outer", true));
  s.push(read_boundary("multipart/mixed", true));  // malformed: never matched
  s.push(read_boundary("multipart/mixed; boundary=outer", true));
  // The malformed entry counts, so the second "outer" has index 2.
  ASSERT_EQ(s.depth(), 3);
  struct Case {
    const char* line;
    // Entries from this index up are left out: with 3 the inner "outer" at 2 matches, with 2 the
    // search skips the malformed entry and finds 0.
    int limit;
    int index;
    bool closing;
  } cases[] = {
      {"--outer\n", 3, 2, false},   {"--outer--\r\n", 3, 2, true},   {"--outer \t\r\n", 3, 2, false},
      {"--outer\n", 2, 0, false},   {"--outerx\n", 3, -1, false},    {"--oute\n", 3, -1, false},
      {"-- outer\n", 3, -1, false}, {"--outer-- x\n", 3, -1, false}, {"--\n", 3, -1, false},
      {"--outer", 3, 2, false},  // the last line, without a line end
  };
  for (const auto& c : cases) {
    const BoundaryMatch m = s.match(c.line, c.limit);
    EXPECT_EQ(m.index, c.index) << c.line << " below " << c.limit;
    EXPECT_EQ(m.closing, c.closing) << c.line;
  }
  // Entry 0 is readable and lies below 1; below 0 there is no entry.
  EXPECT_TRUE(s.any_readable_below(1));
  EXPECT_FALSE(s.any_readable_below(0));
}

TEST(BoundaryStack, EntriesBeyondTheDepthAreCountedAsUnknown) {
  BoundaryStack s;
  for (int i = 0; i < BoundaryStack::kMaxDepth + 3; ++i)
    s.push(read_boundary("multipart/mixed; boundary=b" + std::to_string(i), true));
  EXPECT_EQ(s.depth(), BoundaryStack::kMaxDepth + 3);
  EXPECT_EQ(s.kind_at(BoundaryStack::kMaxDepth + 1), BoundaryKind::unknown);
  // The literal ties the test to kMaxDepth: b17 has to be among the pushed entries and at or
  // beyond the limit.
  EXPECT_EQ(s.match("--b17\n", s.depth()).index, -1);  // not held
  EXPECT_EQ(s.match("--b3\n", s.depth()).index, 3);
  // Drops the uncounted levels along with the held ones and leaves entries 0 to 3.
  s.pop_to(4);
  EXPECT_EQ(s.depth(), 4);
  EXPECT_EQ(s.kind_at(3), BoundaryKind::readable);
}

}  // namespace
}  // namespace qm
