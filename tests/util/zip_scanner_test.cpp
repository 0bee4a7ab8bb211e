// The ZIP entry scanner over real archives (tests/util/fixtures/zip, made by
// make_fixtures.py there) and over copies of them with header fields patched.
#include "util/zip_scanner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMaxSkip = 50331648;

Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(QM_TEST_DIR) + "/util/fixtures/zip/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_le(Bytes& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Found {
  std::string name;
  std::size_t offset;  // of the returned position, from the start of the archive
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) { return out << '{' << f.name << " @" << f.offset << '}'; }

// Feeds the bytes in pieces whose sizes `next_piece` chooses, calling again
// from every returned position as the filter pass does.
std::vector<Found> scan(const Bytes& bytes, const std::function<std::size_t()>& next_piece) {
  std::vector<Found> found;
  qm::ZipScanState state;
  qm::zip_scan_reset(&state);
  std::size_t off = 0;
  while (off < bytes.size()) {
    std::size_t piece = std::min(next_piece(), bytes.size() - off);
    const std::uint8_t* end = bytes.data() + off + piece;
    const std::uint8_t* pos = qm::zip_scan(bytes.data() + off, static_cast<long>(piece), &state);
    while (pos) {
      EXPECT_TRUE(pos >= bytes.data() + off && pos < end);
      EXPECT_EQ(state.entry_name[511], '\0');
      found.push_back({state.entry_name.data(), static_cast<std::size_t>(pos - bytes.data())});
      pos = qm::zip_scan(pos, static_cast<long>(end - pos), &state);
    }
    off += piece;
  }
  return found;
}

// Scans whole, byte by byte and in random pieces; all must agree.
std::vector<Found> scan_every_way(const Bytes& bytes) {
  std::vector<Found> whole = scan(bytes, [&] { return bytes.size(); });
  EXPECT_EQ(scan(bytes, [] { return std::size_t{1}; }), whole) << "one-byte pieces";
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, 64);
    EXPECT_EQ(scan(bytes, [&] { return size(rng); }), whole) << "random pieces, seed " << seed;
  }
  return whole;
}

std::vector<std::string> names_of(const std::vector<Found>& found) {
  std::vector<std::string> names;
  for (const Found& f : found) names.push_back(f.name);
  return names;
}

TEST(ZipScanner, StoredEntriesReportedOnceJustAfterTheirNames) {
  const Bytes zip = read_fixture("stored.zip");
  const std::vector<Found> found = scan_every_way(zip);
  // Local headers at 0 and 50, each 30 bytes plus a five-byte name.
  ASSERT_EQ(found, (std::vector<Found>{{"a.txt", 35}, {"b.exe", 85}}));
  EXPECT_EQ(std::memcmp(zip.data() + 35, "alpha contents", 14), 0);
  EXPECT_EQ(std::memcmp(zip.data() + 85, "MZ bravo", 8), 0);
}

TEST(ZipScanner, ArchivesGiveTheirNamesInOrderInAnyPieces) {
  struct Case {
    const char* fixture;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"deflated.zip", {"docs/readme.txt", "setup.exe", "notes.txt"}},
      // Sizes in a data descriptor: the search runs through the data of
      // inner.zip and finds the names of the archive stored in it.
      {"descriptor.zip", {"inner.zip", "a.txt", "b.exe", "c.bat"}},
      // A 600-byte name comes out as its first 511 bytes; the next entry is
      // still found after the stepping-over ends early.
      {"longname.zip", {std::string(511, 'n'), "next.exe"}},
      // b.exe carries the ZIP64 mark: reported, then the search runs
      // through its data to c.exe.
      {"zip64.zip", {"a.txt", "b.exe", "c.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    EXPECT_EQ(names_of(scan_every_way(read_fixture(c.fixture))), c.names);
  }
}

TEST(ZipScanner, DescriptorFixtureHasNoSizesInItsLocalHeader) {
  const Bytes zip = read_fixture("descriptor.zip");
  ASSERT_GT(zip.size(), 30u);
  EXPECT_TRUE(zip[6] & 0x08);
  EXPECT_EQ(zip[18] | zip[19] | zip[20] | zip[21], 0);
}

TEST(ZipScanner, Zip64MarkCountsAsNoSize) {
  const Bytes zip = read_fixture("zip64.zip");
  ASSERT_GT(zip.size(), 80u);
  ASSERT_EQ(zip[50 + 18] & zip[50 + 19] & zip[50 + 20] & zip[50 + 21], 0xFF);  // b.exe at 50
  // Only the 20 bytes of the extra field are stepped over after the name.
  Bytes patched = read_fixture("stored.zip");
  put_le(patched, 18, 0xFFFFFFFF, 4);
  EXPECT_EQ(scan_every_way(patched), (std::vector<Found>{{"a.txt", 35}, {"b.exe", 85}}));
}

TEST(ZipScanner, BrokenSignatureByteIsNotTakenAsANewStart) {
  Bytes zip = read_fixture("stored.zip");
  zip.insert(zip.begin(), 'P');  // P P K 3 4 ...
  EXPECT_EQ(scan_every_way(zip), (std::vector<Found>{{"b.exe", 86}}));
}

TEST(ZipScanner, HeadersAboveFortyEightMebibytesAreGivenUp) {
  struct Case {
    std::uint32_t compressed;
    std::uint32_t extra;
    std::vector<Found> found;
  };
  // The first header of stored.zip patched; when it is given up, the search
  // runs through its name and data and finds b.exe.
  const Case cases[] = {
      {kMaxSkip - 0x100, 0x100, {{"a.txt", 35}}},  // at the limit: taken, b.exe stepped over
      {kMaxSkip - 0xFF, 0x100, {{"b.exe", 85}}},  {kMaxSkip + 1, 0, {{"b.exe", 85}}},
      {0xFFFFFFFE, 0x10, {{"b.exe", 85}}},  // the sum must not wrap to 14
      {0xFFFFFF00, 0xFFFF, {{"b.exe", 85}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.compressed << " + " << c.extra);
    Bytes zip = read_fixture("stored.zip");
    put_le(zip, 18, c.compressed, 4);
    put_le(zip, 28, c.extra, 2);
    EXPECT_EQ(scan_every_way(zip), c.found);
  }
}

TEST(ZipScanner, SearchGoesOnWithTheByteAtOffset29OfAGivenUpHeader) {
  // A header cut after 29 bytes; its 30th byte is the P that opens stored.zip
  // and is the high byte of the extra field length, which pushes the sum over.
  Bytes zip = {0x50, 0x4B, 0x03, 0x04};
  zip.resize(29);
  put_le(zip, 18, kMaxSkip - 0x5000 + 1, 4);
  put_le(zip, 26, 5, 2);
  const Bytes stored = read_fixture("stored.zip");
  zip.insert(zip.end(), stored.begin(), stored.end());
  EXPECT_EQ(scan_every_way(zip), (std::vector<Found>{{"a.txt", 29 + 35}, {"b.exe", 29 + 85}}));
}

TEST(ZipScanner, EmptyNameReportedAtOnce) {
  Bytes zip = read_fixture("stored.zip");
  put_le(zip, 26, 0, 2);
  // Reported at offset 30; the 15 data bytes counted from there end inside
  // the old name and data, and the search finds b.exe.
  EXPECT_EQ(scan_every_way(zip), (std::vector<Found>{{"", 30}, {"b.exe", 85}}));
}

TEST(ZipScanner, NameEndingAPieceIsReportedAtTheNextPiece) {
  const Bytes zip = read_fixture("stored.zip");
  qm::ZipScanState state;
  qm::zip_scan_reset(&state);
  EXPECT_EQ(qm::zip_scan(zip.data(), 35, &state), nullptr);
  const std::uint8_t* rest = zip.data() + 35;
  EXPECT_EQ(qm::zip_scan(rest, static_cast<long>(zip.size() - 35), &state), rest);
  EXPECT_STREQ(state.entry_name.data(), "a.txt");
}

TEST(ZipScanner, BadArgumentsReturnNullAndLeaveTheState) {
  const Bytes zip = read_fixture("stored.zip");
  qm::ZipScanState state;
  qm::zip_scan_reset(&state);
  ASSERT_EQ(qm::zip_scan(zip.data(), 33, &state), nullptr);  // inside the name of a.txt
  const qm::ZipScanState before = state;

  EXPECT_EQ(qm::zip_scan(nullptr, 10, &state), nullptr);
  EXPECT_EQ(qm::zip_scan(zip.data() + 33, 0, &state), nullptr);
  EXPECT_EQ(qm::zip_scan(zip.data() + 33, -1, &state), nullptr);
  EXPECT_EQ(qm::zip_scan(zip.data() + 33, 10, nullptr), nullptr);
  EXPECT_EQ(std::memcmp(&state, &before, sizeof state), 0);

  // The scan goes on where it stopped.
  EXPECT_EQ(qm::zip_scan(zip.data() + 33, 10, &state), zip.data() + 35);
  EXPECT_STREQ(state.entry_name.data(), "a.txt");
}

}  // namespace
