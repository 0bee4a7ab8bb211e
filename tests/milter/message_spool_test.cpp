// The spool the milter writes: header fields as lines, the blank line, the
// body with CR LF turned into LF even where a chunk ends between the two.
#include "milter/message_spool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace qm {
namespace {

std::string spooled(const std::vector<std::string_view>& chunks) {
  FILE* f = std::tmpfile();
  MessageSpool spool(fileno(f));
  EXPECT_TRUE(spool.end_header());
  for (std::string_view chunk : chunks) EXPECT_TRUE(spool.add_body(chunk));
  EXPECT_TRUE(spool.finish());
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fileno(f), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  std::fclose(f);
  return out.substr(1);
}

TEST(MessageSpool, BodyLineEndsBecomeLf) {
  struct {
    std::vector<std::string_view> chunks;
    std::string_view body;
  } cases[] = {
      {{"a\r\nb\r\n"}, "a\nb\n"},
      {{"a\r", "\nb"}, "a\nb"},      // CR LF split between chunks
      {{"a\r", "b\r"}, "a\rb\r"},    // lone CRs stay, the last one too
      {{"a\r", "", "\n"}, "a\n"},    // an empty chunk in between
      {{"a\nb\r\r\n"}, "a\nb\r\n"},  // bare LF kept; only the CR before a LF goes
      {{std::string_view("\0\r\n\0", 4)}, std::string_view("\0\n\0", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(spooled(c.chunks), c.body);
}

TEST(MessageSpool, HeaderFieldsAreLinesThatStayFields) {
  FILE* f = std::tmpfile();
  MessageSpool spool(fileno(f));
  EXPECT_TRUE(spool.add_field("Subject", " kept as given", false));
  EXPECT_TRUE(spool.add_field("To", "a@b", true));          // the stripped space put back
  EXPECT_TRUE(spool.add_field("X", " one\n\ttwo", false));  // folding kept
  EXPECT_TRUE(spool.add_field("Y", " one\ntwo\n", false));  // a LF that would end the field
  EXPECT_TRUE(spool.end_header());
  EXPECT_TRUE(spool.finish());
  char buf[256];
  const ssize_t n = ::read(fileno(f), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)),
            "Subject: kept as given\nTo: a@b\nX: one\n\ttwo\nY: one\n two\n \n\n");
  for (std::string_view bad : {std::string_view(""), std::string_view(" X"), std::string_view("\rX"),
                               std::string_view("A:B"), std::string_view("A\nB"), std::string_view("A\0B", 3)}) {
    MessageSpool other(fileno(f));
    EXPECT_FALSE(other.add_field(bad, "v", false)) << bad;
    EXPECT_EQ(other.error(), EINVAL);
  }
  std::fclose(f);
}

TEST(MessageSpool, FailedWriteKeepsItsErrno) {
  // The file-size limit the tests use to inject a failure: EFBIG, no signal.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  FILE* f = std::tmpfile();
  MessageSpool spool(fileno(f));
  spool.end_header();
  const std::string big(200 * 1024, 'x');
  spool.add_body(big);
  EXPECT_FALSE(spool.finish());
  EXPECT_EQ(spool.error(), EFBIG);
  EXPECT_FALSE(spool.add_body("more"));
  std::fclose(f);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
}

}  // namespace
}  // namespace qm
