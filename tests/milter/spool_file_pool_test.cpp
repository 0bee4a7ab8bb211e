// The pool of spool files: sets come back emptied and are handed out again,
// the pool keeps no more than its limit, and only files it could empty.
#include "milter/spool_file_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace qm {
namespace {

off_t size_of(int fd) {
  struct stat st {};
  EXPECT_EQ(::fstat(fd, &st), 0);
  return st.st_size;
}

TEST(SpoolFilePool, FilesComeBackEmptiedAndAreReused) {
  SpoolFilePool pool(4);
  SpoolFiles files = pool.take();
  EXPECT_LT(files.input.fd(), 0);  // nothing made until a connection needs it
  ASSERT_TRUE(files.input.create("/tmp"));
  ASSERT_TRUE(files.output.create("/tmp"));
  const std::string big(1 << 20, 'x');
  ASSERT_EQ(::write(files.input.fd(), big.data(), big.size()), static_cast<ssize_t>(big.size()));
  struct stat st {};
  ASSERT_EQ(::fstat(files.input.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);  // no name left behind
  const ino_t input_inode = st.st_ino;

  pool.give_back(std::move(files));
  EXPECT_EQ(pool.idle(), 1u);
  SpoolFiles again = pool.take();
  EXPECT_EQ(pool.idle(), 0u);
  ASSERT_GE(again.input.fd(), 0);
  ASSERT_EQ(::fstat(again.input.fd(), &st), 0);
  EXPECT_EQ(st.st_ino, input_inode);
  EXPECT_EQ(size_of(again.input.fd()), 0);  // the space of the last message is released
  EXPECT_EQ(::lseek(again.input.fd(), 0, SEEK_CUR), 0);
  EXPECT_GE(again.output.fd(), 0);
  EXPECT_LT(again.work.fd(), 0);  // a file never made stays unmade
}

TEST(SpoolFilePool, KeepsAtMostItsLimitAndNoEmptySets) {
  SpoolFilePool pool(2);
  pool.give_back(SpoolFiles{});  // nothing to keep
  EXPECT_EQ(pool.idle(), 0u);
  for (int k = 0; k < 3; ++k) {
    SpoolFiles files;
    ASSERT_TRUE(files.work.create("/tmp"));
    pool.give_back(std::move(files));
  }
  EXPECT_EQ(pool.idle(), 2u);
}

TEST(SpoolFilePool, AFileThatCannotBeEmptiedIsDropped) {
  SpoolFilePool pool(2);
  SpoolFiles files;
  ASSERT_TRUE(files.input.create("/tmp"));
  ASSERT_TRUE(files.output.create("/tmp"));
  // A descriptor open for reading only: truncating it fails.
  const int fd = files.input.fd();
  const int read_only = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  ASSERT_EQ(::dup2(read_only, fd), fd);
  ::close(read_only);
  pool.give_back(std::move(files));
  SpoolFiles again = pool.take();
  EXPECT_LT(again.input.fd(), 0);
  EXPECT_GE(again.output.fd(), 0);
}

}  // namespace
}  // namespace qm
