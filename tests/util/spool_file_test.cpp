#include "util/spool_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/program_runner.h"
#include "util/writer.h"

namespace qm {
namespace {

// The whole file behind `fd`, read without moving its offset.
std::string contents(int fd) {
  std::string out;
  char block[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, block, sizeof block, at);
    if (n <= 0) return out;
    out.append(block, static_cast<std::size_t>(n));
    at += n;
  }
}

// Spools `input` in blocks of `block` bytes as the filter pass does: each
// block into the writer, then told to the spool.
bool spool_blocks(SpoolFile& spool, Writer& out, const std::string& input, std::size_t block) {
  for (std::size_t at = 0; at < input.size(); at += block) {
    const std::string_view piece = std::string_view(input).substr(at, block);
    if (!out.write(piece)) return false;
    spool.copy(piece);
  }
  return out.flush();
}

// A message under the bound stays in memory; one past it moves to disk
// under the same descriptor with every byte and the offset kept, whether
// the writer had flushed its bytes before the move or not.
TEST(SpoolFile, MovesToDiskPastTheBoundKeepingEveryByte) {
  const struct {
    const char* what;
    std::size_t size;
    std::size_t block;
    bool in_memory;
  } cases[] = {
      {"small message", 3000, 1000, true},
      {"exactly the bound", 8192, 4096, true},
      {"one byte past, blocks held in the writer", 8193, 700, false},
      {"far past, blocks written through", 200000, 60000, false},
  };
  qmtest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string input;
    for (std::size_t i = 0; i < c.size; ++i) input += static_cast<char>(i % 251);
    SpoolFile spool(dir.path().c_str(), 8192);
    ASSERT_TRUE(spool.open());
    EXPECT_TRUE(spool.in_memory());
    const int fd = spool.fd();
    EXPECT_GT(fd, 2);
    Writer out(fd, 16 * 1024);
    ASSERT_TRUE(spool_blocks(spool, out, input, c.block));
    EXPECT_EQ(spool.in_memory(), c.in_memory);
    EXPECT_EQ(spool.fd(), fd);
    EXPECT_EQ(spool.move_error(), 0);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(input.size()));
    EXPECT_EQ(contents(fd), input);
    // The delivery pass writes behind the message too.
    ASSERT_TRUE(out.write("tail") && out.flush());
    EXPECT_EQ(contents(fd), input + "tail");
  }
}

// When the move to disk fails, the spool takes no more bytes: the message
// fails for now instead of growing in memory.
TEST(SpoolFile, FailedMoveFailsLaterWrites) {
  qmtest::TempDir dir;
  const std::string missing = dir.path() + "/missing";
  SpoolFile spool(missing.c_str(), 100);
  ASSERT_TRUE(spool.open());
  Writer out(spool.fd(), 4096);
  const std::string input(300, 'x');
  EXPECT_FALSE(spool_blocks(spool, out, input, 150));
  EXPECT_NE(spool.move_error(), 0);
  EXPECT_TRUE(spool.in_memory());
}

// With a standard descriptor closed the spool does not take its place.
TEST(SpoolFile, NeverTakesAStandardDescriptor) {
  qmtest::TempDir dir;
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ::close(STDIN_FILENO);
  SpoolFile spool(dir.path().c_str());
  const bool opened = spool.open();
  const int fd = spool.fd();
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  ASSERT_TRUE(opened);
  EXPECT_GT(fd, 2);
}

}  // namespace
}  // namespace qm
