#include "core/position_list.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qm {
namespace {

// Past its memory the list goes on in a file; read back, it gives every
// offset in order, also when read again, and a reset list is empty.
TEST(PositionList, SpillsAndReadsBackInOrder) {
  FILE* spool = std::tmpfile();
  ASSERT_NE(spool, nullptr);
  PositionList list;
  list.reset(fileno(spool));
  const long long count = 3 * static_cast<long long>(PositionList::kMemory / sizeof(long long)) + 17;
  for (long long i = 0; i < count; ++i) ASSERT_TRUE(list.add(i * 3));
  for (int pass = 0; pass < 2; ++pass) {
    list.rewind();
    long long offset = -1, expected = 0;
    while (list.next(offset)) {
      ASSERT_EQ(offset, expected);
      expected += 3;
    }
    EXPECT_EQ(expected, count * 3);
    EXPECT_TRUE(list.ok());
  }
  list.reset(fileno(spool));
  long long offset;
  EXPECT_FALSE(list.next(offset));
  EXPECT_TRUE(list.ok());
  std::fclose(spool);
}

}  // namespace
}  // namespace qm
