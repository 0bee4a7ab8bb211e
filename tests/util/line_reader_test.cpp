#include "util/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qm {
namespace {

using namespace std::string_literals;

// The pieces a reader hands out for `input`, read from a temporary file in
// blocks of `block` bytes.
std::vector<std::string> pieces_of(const std::string& input, bool split_cr, std::size_t block = 4096) {
  std::FILE* f = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), f);
  std::fflush(f);
  std::rewind(f);
  LineReader reader(fileno(f), block);
  if (split_cr) reader.split_at_lone_cr();
  std::vector<std::string> out;
  std::string_view piece, text;
  while (reader.next(piece, text) == LineReader::Status::piece) out.emplace_back(piece);
  std::fclose(f);
  return out;
}

TEST(LineReader, LoneCarriageReturnEndsAPieceOnRequest) {
  struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> pieces;
  } cases[] = {
      {"CR LF stays one line end", "a\r\nb\r\n", {"a\r\n", "b\r\n"}},
      {"lines ended by CR alone", "a\rb\r\rc", {"a\r", "b\r", "\r", "c"}},
      {"a lone CR inside an LF line", "X: rv\rC: d\n\n", {"X: rv\r", "C: d\n", "\n"}},
      {"CR at the very end", "a\r", {"a\r"}},
      {"CR CR LF", "a\r\r\n", {"a\r", "\r\n"}},
      {"a lone CR after CR LF lines", "a\r\nb\r\nc\rd\n", {"a\r\n", "b\r\n", "c\r", "d\n"}},
      {"a lone CR after LF lines", "a\nb\nc\rd\ne\r", {"a\n", "b\n", "c\r", "d\n", "e\r"}},
      {"NUL bytes are bytes", "a\0\rb\n"s, {"a\0\r"s, "b\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces_of(c.input, true), c.pieces) << c.what;
  EXPECT_EQ(pieces_of("a\rb\r\n", false), (std::vector<std::string>{"a\rb\r\n"}));
}

// A line longer than a piece is cut at 999 bytes, but never between a CR
// and its LF, wherever the pair falls near the cut, with or without lone CR
// splitting, and also where the CR is the last byte of a block read (the
// three lines in front put it there for the smallest block).
TEST(LineReader, CutNeverSplitsCrLf) {
  const std::string a998(998, 'a'), a999(999, 'a');
  struct Case {
    std::size_t len;  // the letters before the CR LF
    std::vector<std::string> pieces;
  } cases[] = {
      {996, {std::string(996, 'a') + "\r\n"}},
      {997, {std::string(997, 'a') + "\r\n"}},
      {998, {a998, "\r\n"}},
      {999, {a999, "\r\n"}},
      {1000, {a999, "a\r\n"}},
  };
  const std::string front = a998 + "\n" + a998 + "\n" + a998 + "\n";
  for (const auto& c : cases) {
    std::vector<std::string> expected(3, a998 + "\n");
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    expected.push_back("b\r\n");
    for (bool split_cr : {false, true})
      for (std::size_t block : {1u, 4096u})
        EXPECT_EQ(pieces_of(front + std::string(c.len, 'a') + "\r\nb\r\n", split_cr, block), expected)
            << c.len << " " << split_cr << " " << block;
  }
  // A CR at the cut that no LF follows stays where it is.
  EXPECT_EQ(pieces_of(a998 + "\rb\n", false), (std::vector<std::string>{a998 + "\r", "b\n"}));
  EXPECT_EQ(pieces_of(a998 + "\r", true), (std::vector<std::string>{a998 + "\r"}));
}

// Every cut must be the same whatever the block size, so CR LF pairs and
// lone CRs that meet a block end are still told apart; and the pieces
// joined give back the input.
TEST(LineReader, CutsDoNotDependOnBlockEnds) {
  std::string input;
  for (int i = 0; i < 3000; ++i) input += std::string(static_cast<std::size_t>(i % 7), 'x') + (i % 3 ? "\r\n" : "\r");
  input += std::string(2100, 'y') + "\r" + std::string(998, 'z') + "\r\n";
  const auto reference = pieces_of(input, true, 1 << 20);
  std::string joined;
  for (const auto& p : reference) {
    joined += p;
    ASSERT_LE(p.size(), LineReader::kMaxPiece);
  }
  EXPECT_EQ(joined, input);
  for (std::size_t block : {3997u, 4001u, 4096u}) EXPECT_EQ(pieces_of(input, true, block), reference) << block;
}

// Lines stepped over are whole pieces the filter passes (LF-ended, no lone
// CR, not longer than a piece), and the pieces read between them are the
// ones a reader that steps over nothing hands out at the same offsets.
TEST(LineReader, SkippedLinesAreWholePiecesTheFilterPasses) {
  LineReader::LineFilter filter{};
  filter['-'] = filter['\r'] = filter['\n'] = LineReader::kSeeLine;
  filter['b'] = 'e';
  std::string input;
  const std::string lines[] = {"plain text\n", "bold\n", "begin 644 x\n", "Begun\n",   "-- \n", "\n",      "x\r\n",
                               "a\rb\n",       "\r\n",   "c\r\r\n",       "nul\0x\n"s, "b\n",   "-\0x\n"s, "be\0\n"s};
  for (int i = 0; i < 4000; ++i) {
    input += std::string(static_cast<std::size_t>(i % 61), 'q') + lines[i % 14];
    if (i % 997 == 0) input += std::string(2500, 'L') + "\n";
    if (i % 501 == 0) input += std::string(999, 'L') + "\n" + std::string(998, 'M') + "\n";
  }
  input += "tail without end";
  std::map<std::size_t, std::string> reference;  // piece by offset
  std::size_t at = 0;
  for (const auto& p : pieces_of(input, true, 1 << 20)) {
    reference[at] = p;
    at += p.size();
  }
  for (std::size_t block : {4096u, 1u << 20}) {
    std::FILE* f = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), f);
    std::rewind(f);
    LineReader reader(fileno(f), block);
    reader.split_at_lone_cr();
    std::string_view piece, text;
    std::size_t offset = 0, skipped = 0;
    while (reader.next(piece, text) == LineReader::Status::piece) {
      ASSERT_EQ(reference.count(offset), 1u) << offset;
      EXPECT_EQ(piece, reference[offset]) << offset;
      EXPECT_EQ(text, piece.substr(0, piece.find('\0'))) << offset;
      offset += piece.size();
      const std::string_view stepped = reader.skip_lines(filter);
      EXPECT_EQ(stepped, std::string_view(input).substr(offset, stepped.size()));
      for (std::size_t end = offset + stepped.size(); offset < end;) {
        ASSERT_EQ(reference.count(offset), 1u) << offset;
        const std::string& line = reference[offset];
        EXPECT_EQ(line.back(), '\n') << offset;
        EXPECT_EQ(line.find('\r'), line.size() > 1 && line[line.size() - 2] == '\r' ? line.size() - 2 : line.npos);
        EXPECT_NE(filter[static_cast<unsigned char>(line[0])], LineReader::kSeeLine) << line;
        EXPECT_FALSE(line.size() > 1 && filter[static_cast<unsigned char>(line[0])] == 'e' && (line[1] | 0x20) == 'e');
        offset += line.size();
        skipped += line.size();
      }
    }
    std::fclose(f);
    EXPECT_EQ(offset, input.size()) << block;
    EXPECT_GT(skipped, input.size() / 2) << block;
  }
}

}  // namespace
}  // namespace qm
