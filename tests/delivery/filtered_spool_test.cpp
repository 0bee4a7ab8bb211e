// Reading the message as the filter left it from the spool and the plan:
// the bytes write_filtered writes, from any position gone to, back or ahead.
#include "delivery/filtered_spool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "delivery/delivery_pass.h"
#include "delivery/delivery_test_support.h"

namespace qm {
namespace {

// Both sides work from the same plan and spool, so write_filtered serves as the reference for the
// reader. The fixed seed makes a failing round repeat exactly.
TEST(FilteredSpool, ReadsWhatWriteFilteredWritesFromEveryPosition) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string spool_bytes;
    for (int i = 0; i < 3000; ++i) spool_bytes += static_cast<char>('a' + rng() % 26);
    qm::RunState run = qmtest::default_run();
    FILE* spool = std::tmpfile();
    FILE* expected_file = std::tmpfile();
    if (!spool || !expected_file ||
        ::pwrite(fileno(spool), spool_bytes.data(), spool_bytes.size(), 0) != static_cast<ssize_t>(spool_bytes.size()))
      throw std::runtime_error("setup failed");
    run.plan.reset(fileno(spool));
    const auto length = static_cast<long long>(spool_bytes.size());
    // Many short gaps (more than are kept in mind), empty ones, stamps' edits
    // between, replacements of nothing and texts of nothing, one at the very end.
    long long at = 0;
    // Edits go in by ascending offset and never overlap, because at moves past each replaced span:
    // a gap of 8 from 100 and a span of 20 give an edit at 108, and the next starts at 128 or
    // later.
    while (at < length) {
      at += std::uniform_int_distribution<long long>(0, round % 2 ? 8 : 200)(rng);
      if (at > length) at = length;
      if (rng() % 5 == 0) {
        ASSERT_TRUE(run.plan.add({at, 0, EditKind::old_field, false, {}}));
      }
      // The span is cut at the spool's end. When at already equals length it is 0, so the text is
      // purely inserted behind the last byte.
      const long long span = std::min(length - at, std::uniform_int_distribution<long long>(0, 20)(rng));
      // Capitals never occur in the lowercase spool, so a mismatch shows whether a byte came from
      // an edit or from the spool.
      const std::string text(std::uniform_int_distribution<std::size_t>(0, 12)(rng), static_cast<char>('A' + round % 26));
      ASSERT_TRUE(run.plan.add({at, span, EditKind::replace, false, text}));
      at += span;
      if (at == length) break;
    }
    ASSERT_TRUE(write_filtered(run, fileno(spool), length, fileno(expected_file)));
    const std::string expected = qmtest::read_whole(fileno(expected_file));
    std::fclose(expected_file);

    FilteredSpool filtered(fileno(spool), length, run.plan);
    LineReader in(filtered, 4096);
    std::string whole(expected.size(), '\0');
    ASSERT_TRUE(in.read_exact(whole.data(), whole.size()));
    EXPECT_EQ(whole, expected);
    std::string_view none;
    // An exact read alone would miss surplus bytes; this shows that nothing follows the expected
    // ones.
    EXPECT_EQ(in.next(none), LineReader::Status::end);
    for (int jump = 0; jump < 40; ++jump) {
      // The upper bound is included, so a jump may land right at the end, where n is 0 and both
      // seek and read must still succeed.
      const auto to = std::uniform_int_distribution<std::size_t>(0, expected.size())(rng);
      const std::size_t n = std::min<std::size_t>(expected.size() - to, rng() % 300);
      ASSERT_TRUE(in.seek(static_cast<long long>(to)));
      EXPECT_EQ(in.tell(), static_cast<long long>(to));
      std::string got(n, '\0');
      ASSERT_TRUE(in.read_exact(got.data(), n));
      ASSERT_EQ(got, expected.substr(to, n)) << "from " << to;
    }
    std::fclose(spool);
  }
}

TEST(FilteredSpool, APlanThatDoesNotFitItsSpoolIsAnError) {
  FILE* spool = std::tmpfile();
  ASSERT_NE(spool, nullptr);
  ASSERT_EQ(::pwrite(fileno(spool), "0123456789abcd", 14, 0), 14);
  // The first edit ends at 15, past the 14 bytes; the second starts at 3, before the edit at 4.
  // The plan accepts both, so the error has to surface in reading.
  for (const Edit& wrong : {Edit{10, 5, EditKind::replace, false, "x"}, Edit{3, 0, EditKind::header_end, false, {}}}) {
    qm::RunState run = qmtest::default_run();
    run.plan.reset(fileno(spool));
    ASSERT_TRUE(run.plan.add({4, 2, EditKind::replace, false, "y"}));
    ASSERT_TRUE(run.plan.add(wrong));
    FilteredSpool filtered(fileno(spool), 14, run.plan);
    char buf[64];
    long got;
    while ((got = filtered.read(buf, sizeof buf)) > 0) {
    }
    // Bytes ahead of the bad edit may still be returned, but a final 0 would pass a broken plan
    // off as a normal end.
    EXPECT_EQ(got, -1);
  }
  std::fclose(spool);
}

}  // namespace
}  // namespace qm
