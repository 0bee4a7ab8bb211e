/*
 * Checks the search for a 7z or RAR archive that stands behind other bytes. Small builders make
 * headers with right or deliberately wrong checksums, and a table joins them to junk and states
 * the expected type and offset. Each row runs through find_embedded_archive on the whole data,
 * then through a fresh EmbeddedArchiveScan for each of several piece sizes, and both must give the
 * same answer. The scan is fed in order and finished before its result is read.
 */
#include "archive/embedded_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "archive/rar_bytes.h"
#include "support/case_name.h"

namespace qm {
namespace {

using qmtest::crc_of;
using qmtest::rar4;

// A 7z signature header: signature, version 0.4, the CRC of the 20-byte
// start header that follows.
std::string seven_zip_header(std::uint32_t crc_change = 0) {
  std::string start(20, '\0');
  start[0] = 0x42;  // the offset of the next header
  std::string s = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8);
  // Zero leaves the checksum right; 1 flips its lowest bit, so only the CRC is wrong.
  qmtest::put32(s, crc_of(start) ^ crc_change);
  return s + start;
}

// A RAR5 signature and main archive header (type 1, no flags).
std::string rar5_header(int type = 1) {
  // The first byte, 3, counts the bytes after it: the type and two zeros. The CRC is taken with
  // the type already in place, so type 2 still has a matching checksum and differs by its type
  // alone.
  const std::string header = std::string("\x03", 1) + static_cast<char>(type) + std::string("\x00\x00", 2);
  std::string s = std::string("Rar!\x1A\x07\x01\x00", 8);
  qmtest::put32(s, crc_of(header));
  return s + header;
}

struct Behind {
  const char* title;
  std::string data;
  // Limits where a signature may begin, not where its header must end: with 64, one at offset 63
  // is found though its 32 bytes run on to offset 94.
  std::size_t scan;
  // Compared only when a type is expected; rows with unknown put 0 here.
  std::size_t offset;
  FileType type;
};

class EmbeddedArchives : public testing::TestWithParam<Behind> {};

TEST_P(EmbeddedArchives, FoundWhereTheHeaderChecksOut) {
  const Behind& c = GetParam();
  const ByteSpan data{reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size()};
  const EmbeddedArchive found = find_embedded_archive(data, c.scan);
  EXPECT_EQ(found.type, c.type);
  if (c.type != FileType::unknown) {
    EXPECT_EQ(found.offset, c.offset);
  }
  // The same in a stream that comes in pieces, a signature or its header
  // cut between them, the window moving on over long junk.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{300000}}) {
    EmbeddedArchiveScan scan(100, c.scan);
    for (std::size_t at = 0; at < data.size(); at += piece) scan.feed(data.subspan(at, std::min(piece, data.size() - at)));
    scan.finish();
    EXPECT_EQ(scan.found().type, c.type) << "pieces of " << piece;
    if (c.type != FileType::unknown) {
      EXPECT_EQ(scan.found().offset, c.offset) << "pieces of " << piece;
    }
    // It keeps the stream's last bytes.
    const ByteSpan tail = scan.tail();
    // The tail may hold more than the 100 bytes asked for, so its own size decides which end of
    // the data it must equal.
    ASSERT_GE(tail.size(), std::min<std::size_t>(100, data.size()));
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), data.end() - static_cast<std::ptrdiff_t>(tail.size())));
  }
}

const std::string kJunk = "junk";
// Junk full of the signatures' first bytes, long enough for the window to
// move on several times.
const std::string kNoisy = [] {
  // The length 12 takes in the literal's terminating zero, so the string ends at 700008 bytes, the
  // first multiple of 12 past the bound.
  std::string s;
  while (s.size() < 700000) s += std::string("7z\xBC\xAFRar!\x1A\x07x", 12);
  return s;
}();

// Offsets follow from the lengths in front: 4 for the junk, and 36 where a 32-byte bad header
// comes after it.
INSTANTIATE_TEST_SUITE_P(
    Table, EmbeddedArchives,
    testing::Values(
        Behind{"7z after junk", kJunk + seven_zip_header(), 1 << 20, 4, FileType::sevenzip},
        Behind{"7z behind a stub of 100 KB", "MZ" + std::string(100000, 'x') + seven_zip_header(), 1 << 20, 100002,
               FileType::sevenzip},
        Behind{"7z with a wrong CRC", kJunk + seven_zip_header(1), 1 << 20, 0, FileType::unknown},
        Behind{"7z signature cut short", kJunk + seven_zip_header().substr(0, 20), 1 << 20, 0, FileType::unknown},
        Behind{"a bad signature before a good one", kJunk + seven_zip_header(1) + seven_zip_header(), 1 << 20, 36,
               FileType::sevenzip},
        Behind{"RAR4 after junk", kJunk + rar4("x.exe", "hi"), 1 << 20, 4, FileType::rar},
        Behind{"RAR4 with a broken main header",
               kJunk + std::string("Rar!\x1A\x07\x00\x00\x00\x73\x00\x00\x0D\x00", 14) + std::string(6, '\0'), 1 << 20, 0,
               FileType::unknown},
        Behind{"RAR5 after junk", kJunk + rar5_header(), 1 << 20, 4, FileType::rar},
        Behind{"RAR5 whose first header is no main header", kJunk + rar5_header(2), 1 << 20, 0, FileType::unknown},
        Behind{"the first of two", kJunk + rar4("x.exe", "hi") + seven_zip_header(), 1 << 20, 4, FileType::rar},
        Behind{"7z after 700 KB of near signatures", kNoisy + seven_zip_header(), 1 << 20, kNoisy.size(),
               FileType::sevenzip},
        Behind{"RAR5 after 700 KB of near signatures", kNoisy + rar5_header() + kNoisy, 1 << 20, kNoisy.size(),
               FileType::rar},
        Behind{"at the start: not behind anything", seven_zip_header(), 1 << 20, 0, FileType::unknown},
        Behind{"beyond the scanned bytes", std::string(100, 'x') + seven_zip_header(), 64, 0, FileType::unknown},
        Behind{"beginning at the last scanned byte", std::string(63, 'x') + seven_zip_header(), 64, 63,
               FileType::sevenzip}),
    qmtest::CaseTitle{});

}  // namespace
}  // namespace qm
