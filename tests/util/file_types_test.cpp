/*
 * Checks that a type is decided from a file's bytes and that type names lead back to their types.
 * Small builders lay a mark into a zero-filled buffer, a table pairs each buffer with the expected
 * type, and one parameterized test runs every row. Rows that must give unknown stand beside rows
 * they resemble, so a detector that looks at too few bytes fails here.
 */
#include "util/file_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm {
namespace {

// Offset plus the length of the mark must not pass size; the ISO row fits exactly, 0x8001 + 5 =
// 0x8006. A plain literal becomes a string only up to its first NUL, so marks that hold NULs are
// passed with their length.
std::vector<std::uint8_t> bytes_at(std::size_t size, std::size_t offset, std::string mark) {
  std::vector<std::uint8_t> b(size, 0);
  for (std::size_t i = 0; i < mark.size(); ++i) b[offset + i] = static_cast<std::uint8_t>(mark[i]);
  return b;
}

// These 67 bytes are more than the 64 of the DOS header row, so length cannot be the reason they
// are refused.
std::vector<std::uint8_t> text_with_mz() {
  const std::string text = "MZ is what the letter said, and then a long line of ordinary words.";
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> fat_boot_sector() {
  std::vector<std::uint8_t> b = bytes_at(512, 54, "FAT12   ");
  b[0] = 0xEB;
  b[11] = 0x00;
  b[12] = 0x02;  // 512-byte sectors
  b[13] = 1;
  b[14] = 1;
  b[16] = 2;
  b[510] = 0x55;
  b[511] = 0xAA;
  return b;
}

std::vector<std::uint8_t> tar_without_magic() {
  std::vector<std::uint8_t> b = bytes_at(512, 0, "x.exe");
  unsigned sum = 0;
  // The checksum field, bytes 148 to 155, counts as eight spaces whatever it holds. Here the name
  // adds 488 and the spaces 256, 744 in all, which is written as octal 001350.
  for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 0x20u : b[i];
  const std::string field = [&] {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06o", sum);
    return std::string(buf);
  }();
  for (std::size_t i = 0; i < field.size(); ++i) b[148 + i] = static_cast<std::uint8_t>(field[i]);
  return b;
}

struct Case {
  const char* what;
  std::vector<std::uint8_t> head;
  FileType type;
};

class TypeBySignature : public testing::TestWithParam<Case> {};

TEST_P(TypeBySignature, DecidesTheType) {
  const Case& c = GetParam();
  // The same bytes fill both parts of the argument, so one buffer serves marks at the front and
  // the VHD mark 512 bytes before the end. Names are compared so that a failure prints readable
  // text.
  EXPECT_EQ(file_type_name(detect_type({c.head, c.head})), file_type_name(c.type)) << c.what;
}

// The Mach-O and Java rows share their first four bytes and differ only in the eighth, 2 against
// 0x34. Literals such as "\x7f" "ELF" are split because a hex escape would swallow the E.
INSTANTIATE_TEST_SUITE_P(
    Cases, TypeBySignature,
    testing::Values(Case{"DOS header", bytes_at(64, 0, "MZ"), FileType::exe},
                    Case{"MZ in too short a file", bytes_at(10, 0, "MZ"), FileType::unknown},
                    Case{"a text that begins with MZ", text_with_mz(), FileType::unknown},
                    Case{"ELF",
                         bytes_at(64, 0,
                                  "\x7f"
                                  "ELF"),
                         FileType::elf},
                    Case{"Mach-O universal", bytes_at(64, 0, std::string("\xCA\xFE\xBA\xBE\0\0\0\2", 8)), FileType::macho},
                    Case{"Java class, same first bytes", bytes_at(64, 0, std::string("\xCA\xFE\xBA\xBE\0\0\0\x34", 8)),
                         FileType::unknown},
                    Case{"ZIP", bytes_at(64, 0, "PK\x03\x04"), FileType::zip},
                    Case{"7z", bytes_at(64, 0, "7z\xBC\xAF\x27\x1C"), FileType::sevenzip},
                    Case{"RAR5", bytes_at(64, 0, std::string("Rar!\x1A\x07\x01\x00", 8)), FileType::rar},
                    Case{"gzip", bytes_at(64, 0, "\x1F\x8B\x08"), FileType::gzip},
                    Case{"bzip2 needs its level digit", bytes_at(64, 0, "BZx"), FileType::unknown},
                    Case{"xz",
                         bytes_at(64, 0,
                                  std::string("\xFD"
                                              "7zXZ\0",
                                              6)),
                         FileType::xz},
                    Case{"zstd", bytes_at(64, 0, "\x28\xB5\x2F\xFD"), FileType::zstd},
                    Case{"POSIX tar", bytes_at(512, 257, "ustar"), FileType::tar},
                    Case{"old tar by its checksum", tar_without_magic(), FileType::tar},
                    Case{"cpio newc", bytes_at(64, 0, "070701"), FileType::cpio},
                    Case{"CAB", bytes_at(64, 0, std::string("MSCF\0\0\0\0", 8)), FileType::cab},
                    Case{"ISO 9660", bytes_at(0x8006, 0x8001, "CD001"), FileType::iso},
                    Case{"FAT boot sector", fat_boot_sector(), FileType::fat},
                    Case{"VHDX", bytes_at(64, 0, "vhdxfile"), FileType::vhdx},
                    Case{"fixed VHD by its footer", bytes_at(2048, 1536, "conectix"), FileType::vhd},
                    Case{"LNK", bytes_at(80, 0, std::string("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46", 20)),
                         FileType::lnk},
                    Case{"plain text", bytes_at(64, 0, "Hello"), FileType::unknown}));

TEST(TypeNames, EveryTypeByItsOwnNameInAnyCase) {
  // Needs the enumerators to run without gaps from 1 up to count_. Two types sharing a name would
  // fail, since a name can give back only one of them.
  for (int i = 1; i < static_cast<int>(FileType::count_); ++i) {
    const auto type = static_cast<FileType>(i);
    std::string upper(file_type_name(type));
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(file_type_by_name(upper), type) << upper;
  }
  EXPECT_EQ(file_type_by_name("nonsense"), FileType::unknown);
}

}  // namespace
}  // namespace qm
