// Which fields of a header written anew go, found by reading it back from
// the spool: the unsound ones and the Content fields, each with its
// continuation lines.
#include "filter/header_rewrite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace qm {
namespace {

using namespace std::string_literals;

// Cuts each reported range out of the text and joins the pieces in call order. The brackets mark
// where one call ends and the next begins, so two neighbouring fields that both go must be
// reported as two ranges to match.
struct Collected final : DroppedFields {
  explicit Collected(const std::string& text) : text_(text) {}
  bool drop(long long from, long long to) override {
    // The end is exclusive and both offsets count from the start of the file. In the case with a
    // line of no field, 12 to 26 cuts out the 14 bytes of that line.
    dropped += "[" + text_.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)) + "]";
    return true;
  }
  // Only a reference, so the string handed in must outlive this object.
  const std::string& text_;
  std::string dropped;
};

TEST(FindDroppedFields, NamesTheFieldsThatGo) {
  std::string fold;
  // 100 lines of 82 bytes make one field of over 8200 bytes.
  for (int i = 0; i < 100; ++i) fold += "\t" + std::string(80, 'y') + "\n";
  const struct {
    const char* what;
    std::string header;
    bool message_header;
    std::string dropped;
  } cases[] = {
      {"the Content fields with their folds, others stay",
       "X-A: 1\nContent-Type: a/b;\n\tname=x\nX-B: 2\nContent-Location: y\n", false,
       "[Content-Type: a/b;\n\tname=x\n][Content-Location: y\n]"},
      {"a line of no field and a field with a NUL", "X-A: 1\nno field here\nX-B: a\0b\nX-C: 3\n"s, false,
       "[no field here\n][X-B: a\0b\n]"s},
      {"the last field without its line end", "X-A: 1\nContent-Disposition: x", false, "[Content-Disposition: x]"},
      {"an mbox line opens a message header and stays", "From a@b Mon\nContent-Type: a/b\n", true, "[Content-Type: a/b\n]"},
      {"a line longer than the read buffer (and than a line may be)",
       "X-A: " + std::string(9000, 'x') + "\nX-B: 1\nContent-Type: a/b\n", false,
       "[X-A: " + std::string(9000, 'x') + "\n][Content-Type: a/b\n]"},
      {"a field folded over more than the read buffer stays whole", "X-A: 1\n" + fold + "Content-Type: a/b\n", false,
       "[Content-Type: a/b\n]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // Five bytes ahead of the header, matching the start offset 5 below, show up offsets counted
    // from the header instead of the file.
    const std::string spool = "lead\n" + c.header;
    ASSERT_EQ(std::fwrite(spool.data(), 1, spool.size(), f), spool.size());
    // The search reads through the descriptor, which does not see bytes still in the stdio buffer.
    std::fflush(f);
    Collected out(spool);
    EXPECT_TRUE(find_dropped_fields(fileno(f), 5, static_cast<long long>(spool.size()), c.message_header, out));
    EXPECT_EQ(out.dropped, c.dropped);
    std::fclose(f);
  }
}

}  // namespace
}  // namespace qm
