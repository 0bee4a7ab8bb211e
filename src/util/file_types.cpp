// The signature table of file types. Each entry names a type, the bytes at
// fixed offsets that mark it, and, where a short mark alone would take
// ordinary files for it, a check of the structure around the mark.
#include "util/file_types.h"

#include <array>
#include <cstring>

namespace qm {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool has(Bytes b, std::size_t offset, std::string_view mark) noexcept {
  return b.size() >= offset + mark.size() && std::memcmp(b.data() + offset, mark.data(), mark.size()) == 0;
}

std::uint32_t le16(Bytes b, std::size_t at) noexcept {
  return b.size() >= at + 2 ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8) : 0;
}
std::uint32_t le32(Bytes b, std::size_t at) noexcept {
  return b.size() >= at + 4 ? static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
                                  static_cast<std::uint32_t>(b[at + 3]) << 24
                            : 0;
}
std::uint32_t be32(Bytes b, std::size_t at) noexcept {
  return b.size() >= at + 4 ? static_cast<std::uint32_t>(b[at]) << 24 |
                                  static_cast<std::uint32_t>(b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3])
                            : 0;
}

using namespace std::string_view_literals;

// A DOS header is 64 bytes long and holds zero bytes (a shorter file with
// the mark runs nowhere, and a text that begins with the two letters has no
// NUL).
bool exe_check(Bytes b) noexcept { return b.size() >= 64 && std::memchr(b.data(), 0, 64) != nullptr; }

// A Mach-O universal binary shares its mark with Java class files; the
// count of architectures tells them apart (a class file's version is 45 and up).
bool fat_macho_check(Bytes b) noexcept {
  const std::uint32_t n = be32(b, 4);
  return n >= 1 && n <= 20;
}

bool bzip2_check(Bytes b) noexcept { return b.size() > 3 && b[3] >= '1' && b[3] <= '9'; }

// A FAT boot sector: a jump, a sector size, a power-of-two cluster size,
// reserved sectors, one or two tables, the boot mark, and the file system
// name where FAT12/16 or FAT32 keep it.
bool fat_check(Bytes b) noexcept {
  if (b.size() < 512 || b[510] != 0x55 || b[511] != 0xAA) return false;
  if (b[0] != 0xEB && b[0] != 0xE9) return false;
  const std::uint32_t sector = le16(b, 11);
  const unsigned cluster = b[13];
  if (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096) return false;
  if (cluster == 0 || (cluster & (cluster - 1)) != 0) return false;
  if (le16(b, 14) == 0 || b[16] == 0 || b[16] > 2) return false;
  return has(b, 54, "FAT"sv) || has(b, 82, "FAT"sv);
}

// A tar header without the POSIX mark still has its checksum.
bool tar_checksum(Bytes b) noexcept {
  if (b.size() < 512 || b[0] == 0) return false;
  std::uint32_t stored = 0;
  std::size_t i = 148;
  while (i < 156 && b[i] == ' ') ++i;
  bool digits = false;
  for (; i < 156 && b[i] >= '0' && b[i] <= '7'; ++i) {
    stored = stored * 8 + static_cast<std::uint32_t>(b[i] - '0');
    digits = true;
  }
  if (!digits) return false;
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < 512; ++k) sum += (k >= 148 && k < 156) ? 0x20u : static_cast<std::uint32_t>(b[k]);
  return sum == stored;
}

// The class of a compound file's root entry: Windows Installer packages,
// patches and transforms carry their own.
FileType compound_file_type(Bytes b) noexcept {
  const std::uint32_t shift = le16(b, 30);
  if (shift != 9 && shift != 12) return FileType::cfb;
  const std::uint64_t dir = (static_cast<std::uint64_t>(le32(b, 48)) + 1) << shift;
  if (dir + 0x60 > b.size()) return FileType::cfb;
  const auto at = static_cast<std::size_t>(dir) + 0x50;
  static constexpr std::uint8_t kTail[14] = {0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  const bool installer = (b[at] == 0x82 || b[at] == 0x84 || b[at] == 0x86) && b[at + 1] == 0x10 &&
                         std::memcmp(b.data() + at + 2, kTail, sizeof kTail) == 0;
  return installer ? FileType::msi : FileType::cfb;
}

struct Signature {
  FileType type;
  std::size_t offset;
  std::string_view mark;
  bool (*check)(Bytes) noexcept;
};

constexpr Signature kSignatures[] = {
    {FileType::exe, 0, "MZ"sv, exe_check},
    {FileType::exe, 0, "ZM"sv, exe_check},
    {FileType::elf, 0,
     "\x7f"
     "ELF"sv,
     nullptr},
    {FileType::macho, 0, "\xFE\xED\xFA\xCE"sv, nullptr},
    {FileType::macho, 0, "\xFE\xED\xFA\xCF"sv, nullptr},
    {FileType::macho, 0, "\xCE\xFA\xED\xFE"sv, nullptr},
    {FileType::macho, 0, "\xCF\xFA\xED\xFE"sv, nullptr},
    {FileType::macho, 0, "\xCA\xFE\xBA\xBE"sv, fat_macho_check},
    {FileType::macho, 0, "\xCA\xFE\xBA\xBF"sv, fat_macho_check},
    {FileType::lnk, 0, "\x4C\x00\x00\x00\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46"sv, nullptr},
    {FileType::onenote, 0, "\xE4\x52\x5C\x7B\x8C\xD8\xA7\x4D\xAE\xB1\x53\x78\xD0\x29\x96\xD3"sv, nullptr},
    {FileType::onenote, 0, "\xA1\x2F\xFF\x43\xD9\xEF\x76\x4C\x9E\xE2\x10\xEA\x57\x22\x76\x5F"sv, nullptr},
    {FileType::zip, 0, "PK\x03\x04"sv, nullptr},
    {FileType::zip, 0, "PK\x05\x06"sv, nullptr},
    {FileType::zip, 0, "PK\x07\x08"sv, nullptr},
    {FileType::sevenzip, 0, "7z\xBC\xAF\x27\x1C"sv, nullptr},
    {FileType::rar, 0, "Rar!\x1A\x07\x00"sv, nullptr},
    {FileType::rar, 0, "Rar!\x1A\x07\x01\x00"sv, nullptr},
    {FileType::gzip, 0, "\x1F\x8B"sv, nullptr},
    {FileType::bzip2, 0, "BZh"sv, bzip2_check},
    {FileType::xz, 0,
     "\xFD"
     "7zXZ\x00"sv,
     nullptr},
    {FileType::zstd, 0, "\x28\xB5\x2F\xFD"sv, nullptr},
    {FileType::cab, 0, "MSCF\x00\x00\x00\x00"sv, nullptr},
    {FileType::vhdx, 0, "vhdxfile"sv, nullptr},
    {FileType::vhd, 0, "conectix"sv, nullptr},
    {FileType::cpio, 0, "070707"sv, nullptr},
    {FileType::cpio, 0, "070701"sv, nullptr},
    {FileType::cpio, 0, "070702"sv, nullptr},
    {FileType::cpio, 0, "\xC7\x71"sv, nullptr},
    {FileType::cpio, 0, "\x71\xC7"sv, nullptr},
    {FileType::tar, 257, "ustar"sv, nullptr},
    {FileType::iso, 0x8001, "CD001"sv, nullptr},
    {FileType::iso, 0x8801, "CD001"sv, nullptr},
    {FileType::iso, 0x9001, "CD001"sv, nullptr},
    {FileType::iso, 0x8001, "BEA01"sv, nullptr},
};

constexpr std::array<std::string_view, static_cast<std::size_t>(FileType::count_)> kNames = {
    "unknown", "exe",   "elf", "macho", "lnk", "msi",  "cfb", "onenote", "zip", "jar", "7z",   "rar",
    "gzip",    "bzip2", "xz",  "zstd",  "tar", "cpio", "cab", "iso",     "fat", "vhd", "vhdx",
};

bool equals_ascii_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

FileType detect_type(const TypeSample& sample) noexcept {
  const Bytes head = sample.head;
  for (const Signature& s : kSignatures) {
    // The first byte turns most entries away before a comparison.
    if (head.size() <= s.offset || head[s.offset] != static_cast<std::uint8_t>(s.mark[0])) continue;
    if (has(head, s.offset, s.mark) && (s.check == nullptr || s.check(head))) return s.type;
  }
  if (has(head, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return compound_file_type(head);
  if (fat_check(head)) return FileType::fat;
  if (tar_checksum(head)) return FileType::tar;
  // A fixed VHD is the raw disk with its footer at the end.
  const Bytes tail = sample.tail;
  if (tail.size() >= 512 && has(tail, tail.size() - 512, "conectix"sv)) return FileType::vhd;
  if (tail.size() >= 511 && has(tail, tail.size() - 511, "conectix"sv)) return FileType::vhd;
  return FileType::unknown;
}

std::string_view file_type_name(FileType type) noexcept {
  const auto i = static_cast<std::size_t>(type);
  return i < kNames.size() ? kNames[i] : kNames[0];
}

FileType file_type_by_name(std::string_view name) noexcept {
  for (std::size_t i = 1; i < kNames.size(); ++i) {
    if (equals_ascii_nocase(name, kNames[i])) return static_cast<FileType>(i);
  }
  if (equals_ascii_nocase(name, "sevenzip")) return FileType::sevenzip;
  return FileType::unknown;
}

bool is_container(FileType type) noexcept {
  switch (type) {
    case FileType::zip:
    case FileType::jar:
    case FileType::sevenzip:
    case FileType::rar:
    case FileType::gzip:
    case FileType::bzip2:
    case FileType::xz:
    case FileType::zstd:
    case FileType::tar:
    case FileType::cpio:
    case FileType::cab:
    case FileType::iso:
    case FileType::fat:
    case FileType::vhd:
    case FileType::vhdx: return true;
    default: return false;
  }
}

}  // namespace qm
