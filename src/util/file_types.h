// The real type of a file, decided by its content: a table of signatures
// (magic bytes at fixed offsets, with the few checks some formats need),
// and the names the banned_types directive uses for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qm {

enum class FileType : std::uint8_t {
  unknown,
  exe,  // DOS or Windows executable (MZ)
  elf,
  macho,
  lnk,  // Windows shortcut
  msi,  // Windows Installer (a compound file with the installer's class)
  cfb,  // any other compound file (old Office documents)
  onenote,
  zip,
  jar,  // decided by the ZIP reader: a ZIP with a manifest or the Java mark
  sevenzip,
  rar,  // RAR4 and RAR5
  gzip,
  bzip2,
  xz,
  zstd,
  tar,
  cpio,
  cab,
  iso,
  fat,
  vhd,
  vhdx,
  count_,
};

// The bytes of the file a type is decided from: its start, and, for the
// formats that put their mark there, its last 512 bytes.
struct TypeSample {
  std::span<const std::uint8_t> head;  // as much of the start as there is, up to kTypeHeadBytes
  std::span<const std::uint8_t> tail;  // the last bytes, up to 512 (may overlap head)
};

inline constexpr std::size_t kTypeHeadBytes = 0x9006;  // up to the third ISO 9660 descriptor's mark

FileType detect_type(const TypeSample& sample) noexcept;

// The name banned_types uses ("exe", "iso", ...); "unknown" for unknown.
std::string_view file_type_name(FileType type) noexcept;
// The type a name denotes (ASCII letters in any case); unknown when none.
FileType file_type_by_name(std::string_view name) noexcept;

// Containers: the types whose entries the inspection opens.
bool is_container(FileType type) noexcept;

}  // namespace qm
