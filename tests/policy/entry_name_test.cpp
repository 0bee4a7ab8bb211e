/*
 * Checks that an entry name is judged without the trailing, invisible or control bytes that could
 * hide its extension.
 */
#include "policy/entry_name.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The 604-byte name comes back as 511: the stem is cut to 507 so that ".exe" survives.
TEST(JudgedEntryName, NothingHidesTheExtension) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"x.exe", "x.exe"},
      {"x.exe. . .", "x.exe"},
      {"x.exe::$DATA", "x.exe"},
      {"x.exe::$data. ", "x.exe"},
      {"x\xE2\x80\xAEtxt.exe", "xtxt.exe"},    // U+202E
      {"x.e\xE2\x81\xA6xe", "x.exe"},          // U+2066 inside the extension
      {std::string("x.e\0x\te", 7), "x.exe"},  // control bytes
      {std::string(600, 'a') + ".exe", std::string(507, 'a') + ".exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(judged_entry_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qm
