/*
 * Builds small ZIP archives in memory, byte by byte, and checks which headers read_zip reports and
 * what extract_zip_entry returns for them. entry() makes the local and central parts of one file,
 * archive() joins the parts and adds the end record, and names() turns each reported header into a
 * short string to compare. Building by hand lets the two headers of one file disagree, which the
 * cases rely on.
 */
#include "archive/zip_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/zip_bytes.h"

namespace qm {
namespace {

using qmtest::put16;
using qmtest::put32;

// One stored entry: its local header and data, and its central header.
struct Built {
  std::string local, central;
};
// `offset` is where the caller expects this local header to start; nothing here works it out.
// `extra` goes into the local header only, and `central_name`, when not empty, replaces the name
// in the central header only. The CRC fields stay 0 whatever the data is, so the extraction test
// expects ok without a matching CRC.
Built entry(const std::string& name, const std::string& data, unsigned offset, const std::string& extra = "",
            unsigned flags = 0, const std::string& central_name = "") {
  Built b;
  b.local = "PK\x03\x04";
  put16(b.local, 20);
  put16(b.local, flags);
  put16(b.local, 0);
  put32(b.local, 0);
  put32(b.local, 0);
  put32(b.local, static_cast<unsigned>(data.size()));
  put32(b.local, static_cast<unsigned>(data.size()));
  put16(b.local, static_cast<unsigned>(name.size()));
  put16(b.local, static_cast<unsigned>(extra.size()));
  b.local += name + extra + data;
  const std::string cname = central_name.empty() ? name : central_name;
  b.central = "PK\x01\x02";
  put16(b.central, 20);
  put16(b.central, 20);
  put16(b.central, flags);
  put16(b.central, 0);
  put32(b.central, 0);
  put32(b.central, 0);
  put32(b.central, static_cast<unsigned>(data.size()));
  put32(b.central, static_cast<unsigned>(data.size()));
  put16(b.central, static_cast<unsigned>(cname.size()));
  put16(b.central, 0);
  put16(b.central, 0);
  put16(b.central, 0);
  put16(b.central, 0);
  put32(b.central, 0);
  put32(b.central, offset);
  b.central += cname;
  return b;
}

// Local parts come first, in the order given, so the central directory starts at locals.size(),
// which the end record stores as its offset.
std::string archive(const std::vector<Built>& entries) {
  std::string locals, centrals;
  for (const Built& b : entries) locals += b.local;
  for (const Built& b : entries) centrals += b.central;
  std::string end = "PK\x05\x06";
  put32(end, 0);
  put16(end, static_cast<unsigned>(entries.size()));
  put16(end, static_cast<unsigned>(entries.size()));
  put32(end, static_cast<unsigned>(centrals.size()));
  put32(end, static_cast<unsigned>(locals.size()));
  put16(end, 0);
  return locals + centrals + end;
}

ByteSpan span(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

std::vector<std::string> names(const std::string& zip) {
  std::vector<std::string> out;
  // An entry reads as "L:a.txt=x.exe*": header kind, name, Unicode name if there is one, and a
  // star if encrypted. Returning true asks for the next header.
  read_zip(span(zip), [&](const ZipEntry& e) {
    out.push_back((e.central ? "C:" : "L:") + e.name + (e.unicode_name.empty() ? "" : "=" + e.unicode_name) +
                  (e.encrypted ? "*" : ""));
    return true;
  });
  return out;
}

// The field holds a version byte, a CRC of 0 and the name: for "x.exe" that is 1 + 4 + 5 = 10
// bytes, behind 4 bytes of tag and size.
std::string unicode_extra(const std::string& name) {
  std::string field;
  field += '\x01';
  put32(field, 0);
  field += name;
  std::string extra;
  put16(extra, 0x7075);
  put16(extra, static_cast<unsigned>(field.size()));
  return extra + field;
}

TEST(ZipReader, FindsEveryHeaderAToolCouldRead) {
  // The second offset is the size of the first local part: 30 bytes of header, 5 of name and 5 of
  // data make 40.
  const std::string two = archive({entry("a.txt", "hello", 0), entry("b.exe", "MZ", 40)});
  // "P" before the archive gives "PPK", so a scan must try again at the second P; "junkPK" does
  // the same with a whole false start. The last case has 7 bytes where a local header needs 30,
  // and must yield nothing.
  const struct {
    const char* what;
    std::string zip;
    std::vector<std::string> names;
  } cases[] = {
      {"local and central headers", two, {"L:a.txt", "L:b.exe", "C:a.txt", "C:b.exe"}},
      {"a stray P before the archive", "P" + two, {"L:a.txt", "L:b.exe", "C:a.txt", "C:b.exe"}},
      {"junk before and after", "junk\x50\x4B" + two + "PK\x03", {"L:a.txt", "L:b.exe", "C:a.txt", "C:b.exe"}},
      {"central name differs", archive({entry("a.txt", "x", 0, "", 0, "x.exe")}), {"L:a.txt", "C:x.exe"}},
      {"Unicode Path extra field", archive({entry("a.txt", "x", 0, unicode_extra("x.exe"))}), {"L:a.txt=x.exe", "C:a.txt"}},
      {"encrypted entry", archive({entry("x.exe", "xx", 0, "", 1)}), {"L:x.exe*", "C:x.exe*"}},
      {"header cut short", std::string("PK\x03\x04", 4) + "abc", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.zip), c.names) << c.what;
}

TEST(ZipReader, ExtractsStoredDataAlsoBehindJunk) {
  const std::string zip = "JUNK" + archive({entry("a.txt", "hello", 0)});
  std::vector<std::string> data;
  read_zip(span(zip), [&](const ZipEntry& e) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(extract_zip_entry(span(zip), e, 100, out), ExtractStatus::ok);
    data.emplace_back(out.begin(), out.end());
    return true;
  });
  EXPECT_EQ(data, (std::vector<std::string>{"hello", "hello"}));  // the central offset moved by the junk
  // With a limit of 3 the status is limit, yet the first 3 of the 5 bytes are kept.
  std::vector<std::uint8_t> out;
  read_zip(span(zip), [&](const ZipEntry& e) {
    EXPECT_EQ(extract_zip_entry(span(zip), e, 3, out), ExtractStatus::limit);
    return false;
  });
  EXPECT_EQ(std::string(out.begin(), out.end()), "hel");
}

}  // namespace
}  // namespace qm
