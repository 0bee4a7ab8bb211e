/*
 * Follows a message file from creation under tmp/ through writing to its commit under new/, using
 * real temporary directories. The order is create, write, commit; a file that is not committed has
 * to vanish, by discard or with its object. Failures are checked by the step, the errno and the
 * path the object reports, and by looking at the disk for anything changed that should not be. The
 * last test covers the generated file names.
 */
#include "util/maildir_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "support/program_runner.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Step = MaildirFile::Step;
using qmtest::read_file;

// Uses lstat, so a symlink reports its own mode and not that of its target. The result on failure,
// -1, equals no real mode, so a missing file fails the comparison.
int mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Counts one level only, without the dot entries. A directory that cannot be opened gives 0, the
// same as an empty one.
std::size_t entries(const std::string& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
  return n;
}

TEST(MaildirFile, StoresWholeUnderNewAndLeavesTmpEmpty) {
  qmtest::TempDir dir;
  // The explicit length 15 keeps the NUL and what follows it. The first write below ends at byte
  // 100, past the NUL, and the second carries the large remainder, so neither NULs nor size may
  // cut the stored file.
  const std::string bytes = std::string("line one\r\n\0two\n", 15) + std::string(300000, 'x');
  {
    MaildirFile file;
    ASSERT_TRUE(file.create(dir.path().c_str(), "a.name"));
    EXPECT_EQ(mode_of(dir.path() + "/tmp"), 0700);
    EXPECT_EQ(mode_of(dir.path() + "/new"), 0700);
    EXPECT_EQ(mode_of(dir.path() + "/tmp/a.name"), 0600);
    EXPECT_EQ(entries(dir.path() + "/new"), 0u);  // nothing visible before the commit
    ASSERT_TRUE(file.write(bytes.substr(0, 100)));
    ASSERT_TRUE(file.write(bytes.substr(100)));
    ASSERT_TRUE(file.commit());
  }  // a committed file outlives the object
  EXPECT_EQ(read_file(dir.path() + "/new/a.name"), bytes);
  EXPECT_EQ(mode_of(dir.path() + "/new/a.name"), 0600);
  EXPECT_EQ(entries(dir.path() + "/tmp"), 0u);
}

TEST(MaildirFile, DiscardedOrAbandonedFilesAreRemoved) {
  qmtest::TempDir dir;
  {
    MaildirFile file;
    ASSERT_TRUE(file.create(dir.path().c_str(), "discarded"));
    ASSERT_TRUE(file.write("x"));
    file.discard();
    EXPECT_FALSE(file.is_open());
    // Neither committed nor discarded: the destructor at the end of this block has to remove it,
    // which is why the directories are counted only after the block.
    MaildirFile abandoned;
    ASSERT_TRUE(abandoned.create(dir.path().c_str(), "abandoned"));
  }
  EXPECT_EQ(entries(dir.path() + "/tmp"), 0u);
  EXPECT_EQ(entries(dir.path() + "/new"), 0u);
}

// Whatever is planted in the directory is refused, never followed and
// never overwritten; the step and the error say what was refused.
TEST(MaildirFile, RefusesWhatIsPlanted) {
  // Each row plants one obstacle and names the step that must stop at it, with the path relative
  // to the directory. The victim is a second directory that the planted links point into.
  const struct {
    const char* what;
    void (*plant)(const std::string& dir, const std::string& victim);
    Step step;
    const char* path;
  } cases[] = {
      {"tmp is a symlink to another directory",
       [](const std::string& d, const std::string& v) { fs::create_directory_symlink(v, d + "/tmp"); }, Step::open_tmp,
       "tmp"},
      {"new is a symlink to another directory",
       [](const std::string& d, const std::string& v) { fs::create_directory_symlink(v, d + "/new"); }, Step::open_new,
       "new"},
      {"tmp is a regular file", [](const std::string& d, const std::string&) { qmtest::write_file(d + "/tmp", "x"); },
       Step::open_tmp, "tmp"},
      {"the name in tmp/ is a symlink",
       [](const std::string& d, const std::string& v) {
         // A real tmp/ is needed here, both to hold the link and to let create get as far as the
         // file name.
         fs::create_directory(d + "/tmp");
         fs::create_symlink(v + "/kept", d + "/tmp/NAME");
       },
       Step::create, "tmp/NAME"},
      {"the name in tmp/ is a dangling symlink",
       [](const std::string& d, const std::string& v) {
         fs::create_directory(d + "/tmp");
         // Opening with O_CREAT but without O_EXCL would follow this link and create the absent
         // file in the victim directory; the entry count at the end of the loop would then be 2.
         fs::create_symlink(v + "/absent", d + "/tmp/NAME");
       },
       Step::create, "tmp/NAME"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::TempDir dir, victim;
    const std::string kept = victim.file("kept", "keep me");
    c.plant(dir.path(), victim.path());
    MaildirFile file;
    EXPECT_FALSE(file.create(dir.path().c_str(), "NAME"));
    EXPECT_EQ(file.failed_step(), c.step);
    EXPECT_NE(file.failed_errno(), 0);
    Text512 path;
    file.failed_path(path);
    EXPECT_EQ(path.view(), c.path);
    EXPECT_EQ(read_file(kept), "keep me");
    EXPECT_EQ(entries(victim.path()), 1u);
  }
}

TEST(MaildirFile, CommitNeverReplacesAStoredFile) {
  qmtest::TempDir dir;
  MaildirFile file;
  ASSERT_TRUE(file.create(dir.path().c_str(), "NAME"));
  // Planted after create has succeeded, so the clash can show only at the commit. A plain rename
  // would silently replace the stored file, whereas EEXIST shows that the move itself refuses an
  // existing target.
  qmtest::write_file(dir.path() + "/new/NAME", "stored before");
  ASSERT_TRUE(file.write("newer"));
  EXPECT_FALSE(file.commit());
  EXPECT_EQ(file.failed_step(), Step::move);
  EXPECT_EQ(file.failed_errno(), EEXIST);
  EXPECT_EQ(read_file(dir.path() + "/new/NAME"), "stored before");
  file.discard();
  EXPECT_EQ(entries(dir.path() + "/tmp"), 0u);
}

TEST(MaildirFile, DirectoryThatIsNoDirectory) {
  qmtest::TempDir dir;
  const std::string plain = dir.file("plain", "x");
  // A missing path, a regular file and a path below a regular file all have to stop at the first
  // step, before tmp/ or new/ come into play.
  for (const std::string& path : {dir.path() + "/missing", plain, plain + "/q"}) {
    SCOPED_TRACE(path);
    MaildirFile file;
    EXPECT_FALSE(file.create(path.c_str(), "NAME"));
    EXPECT_EQ(file.failed_step(), Step::open_dir);
    EXPECT_FALSE(file.write("x"));  // nothing open: every later step fails too
    EXPECT_FALSE(file.commit());
  }
}

TEST(MaildirFile, NamesAreUniqueAndSafeAsFileNamesAndFieldValues) {
  // The whole name has to match, so a slash, colon, blank or control character anywhere fails. The
  // escapes before the final hyphen reach the regex as one literal backslash, which is allowed.
  // The process id is the same in all 1000 names, so the other parts must keep them apart.
  const std::regex shape("[0-9]+\\.M[0-9]+P" + std::to_string(::getpid()) + "R[0-9a-f]{16}\\.[A-Za-z0-9._\\\\-]+");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    Text512 name;
    make_unique_name(name);
    ASSERT_TRUE(std::regex_match(std::string(name.view()), shape)) << name.view();
    seen.insert(std::string(name.view()));
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace qm
