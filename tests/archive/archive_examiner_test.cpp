#include "archive/archive_examiner.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/rar_bytes.h"
#include "archive/zip_bytes.h"

namespace qm {
namespace {

using qmtest::put16;
using qmtest::put32;

// A stored ZIP of local headers only (what a streaming writer leaves when cut short).
std::string zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string s;
  for (const auto& [name, data] : entries) {
    s += "PK\x03\x04";
    put16(s, 20);
    put16(s, 0);
    put16(s, 0);
    put32(s, 0);
    put32(s, static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
    put32(s, static_cast<unsigned>(data.size()));
    put32(s, static_cast<unsigned>(data.size()));
    put16(s, static_cast<unsigned>(name.size()));
    put16(s, 0);
    s += name + data;
  }
  return s;
}

// A ZIP of one deflated entry.
std::string deflated_zip(const std::string& name, const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string packed(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  deflate(&z, Z_FINISH);
  packed.resize(z.total_out);
  deflateEnd(&z);
  std::string s = "PK\x03\x04";
  put16(s, 20);
  put16(s, 0);
  put16(s, 8);
  put32(s, 0);
  put32(s, static_cast<unsigned>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
  put32(s, static_cast<unsigned>(packed.size()));
  put32(s, static_cast<unsigned>(data.size()));
  put16(s, static_cast<unsigned>(name.size()));
  put16(s, 0);
  return s + name + packed;
}

std::vector<std::string> inspect(const std::string& content, const char* name, InspectionLimits limits = {}) {
  std::vector<std::string> out;
  inspect_content({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, name, limits,
                  [&](const Finding& f) {
                    const char* kind[] = {"name", "type", "encrypted", "unchecked"};
                    out.push_back(std::string(kind[static_cast<int>(f.kind)]) + " " + f.container + " : " + f.name +
                                  (f.kind == FindingKind::type ? " " + std::string(file_type_name(f.type)) : ""));
                  });
  return out;
}

const std::string kPe = "MZ" + std::string(62, '\0');

TEST(ArchiveExaminer, NamesTypesAndNestingAsTheToolsSeeThem) {
  EXPECT_EQ(inspect(zip({{"a.txt", "x"}, {"report.pdf", kPe}}), "x.zip"),
            (std::vector<std::string>{"type  : x.zip zip", "name x.zip : a.txt", "name x.zip : report.pdf",
                                      "type x.zip : report.pdf exe"}));
  EXPECT_EQ(inspect(zip({{"", "x"}}), "x.exe.zip"),
            (std::vector<std::string>{"type  : x.exe.zip zip", "name x.exe.zip : x.exe"}));
  // Stored inside, the inner archive's headers are bytes of the outer one
  // too: they are judged once, in the inner archive, under its path.
  EXPECT_EQ(inspect(zip({{"in.zip", zip({{"x.exe", "x"}})}}), "x.zip"),
            (std::vector<std::string>{"type  : x.zip zip", "name x.zip : in.zip", "type x.zip : in.zip zip",
                                      "name x.zip/in.zip : x.exe"}));
}

// A RAR or 7z archive behind other bytes is opened where its signature
// stands, as the tools open it; the bytes in front decide the type.
TEST(ArchiveExaminer, ArchiveBehindJunkOrAStub) {
  const std::string rar = qmtest::rar4("x.exe", "hi");
  EXPECT_EQ(inspect("junk" + rar, "data.bin"), (std::vector<std::string>{"name data.bin : x.exe"}));
  EXPECT_EQ(inspect(kPe + rar, "setup.exe"), (std::vector<std::string>{"type  : setup.exe exe", "name setup.exe : x.exe"}));
  // Inside a ZIP, an entry whose first bytes (all that is read of it at
  // first) show the signature is read whole for it.
  const std::string behind = std::string(30000, 'x') + rar + std::string(30000, 'y');
  EXPECT_EQ(inspect(zip({{"a.bin", behind}}), "x.zip"),
            (std::vector<std::string>{"type  : x.zip zip", "name x.zip : a.bin", "name x.zip/a.bin : x.exe"}));
  // However far into an entry it stands, stored or deflated; an entry
  // whose bytes run past the expanded-size limit while it is looked
  // through is unchecked.
  std::string junk(300000, 'x');
  for (std::size_t i = 0; i < junk.size(); i += 3) junk[i] = static_cast<char>(i * 7 % 251);
  for (const std::string& far : {zip({{"a.bin", junk + rar}}), deflated_zip("a.bin", junk + rar)}) {
    EXPECT_EQ(inspect(far, "x.zip"),
              (std::vector<std::string>{"type  : x.zip zip", "name x.zip : a.bin", "name x.zip/a.bin : x.exe"}));
  }
  InspectionLimits small;
  small.max_expanded = 200000;
  EXPECT_EQ(
      inspect(deflated_zip("a.bin", junk + rar), "x.zip", small),
      (std::vector<std::string>{"type  : x.zip zip", "name x.zip : a.bin", "unchecked x.zip/a.bin : expanded size limit"}));
  EXPECT_EQ(inspect(deflated_zip("a.bin", junk), "x.zip"),
            (std::vector<std::string>{"type  : x.zip zip", "name x.zip : a.bin"}));
  // A signature whose header does not check out is other bytes.
  std::string broken = "junk" + rar;
  broken[4 + 7] ^= 1;
  EXPECT_EQ(inspect(broken, "data.bin"), (std::vector<std::string>{}));
}

TEST(ArchiveExaminer, LimitsMakeTheArchiveUnchecked) {
  std::string deep = zip({{"x.exe", "x"}});
  for (int i = 0; i < 5; ++i) deep = zip({{"d.zip", deep}});
  const std::vector<std::string> found = inspect(deep, "x.zip");
  EXPECT_NE(std::find(found.begin(), found.end(), "unchecked x.zip/d.zip/d.zip/d.zip/d.zip : containers nested too deep"),
            found.end());
  InspectionLimits few;
  few.max_entries = 2;
  EXPECT_EQ(inspect(zip({{"a", ""}, {"b", ""}, {"c", ""}}), "x.zip", few).back(), "unchecked x.zip : too many entries");
}

}  // namespace
}  // namespace qm
