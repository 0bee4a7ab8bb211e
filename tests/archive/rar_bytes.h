// A RAR4 archive of one stored file, written by hand for the archive tests
// (the RAR writer is not free software; 7z and libarchive read this one).
#pragma once

#include <zlib.h>

#include <string>

#include "archive/zip_bytes.h"

namespace qmtest {

inline std::uint32_t crc_of(const std::string& s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A header block: the low half of the CRC of the header, then the header.
inline std::string rar4_block(const std::string& header) {
  std::string s;
  put16(s, crc_of(header) & 0xFFFF);
  return s + header;
}

inline std::string rar4(const std::string& name, const std::string& data) {
  std::string main;
  main += '\x73';
  put16(main, 0);
  put16(main, 13);
  put16(main, 0);
  put32(main, 0);
  std::string file;
  file += '\x74';
  put16(file, 0x8000);
  put16(file, static_cast<unsigned>(32 + name.size()));
  put32(file, static_cast<unsigned>(data.size()));  // packed
  put32(file, static_cast<unsigned>(data.size()));  // unpacked
  file += '\0';                                     // MS-DOS
  put32(file, crc_of(data));
  put32(file, 0x5A210000);  // 2025-01-01
  file += '\x14';           // version 2.0 to extract
  file += '\x30';           // stored
  put16(file, static_cast<unsigned>(name.size()));
  put32(file, 0x20);
  file += name;
  return std::string("Rar!\x1A\x07\x00", 7) + rar4_block(main) + rar4_block(file) + data +
         std::string("\xC4\x3D\x7B\x00\x40\x07\x00", 7);
}

}  // namespace qmtest
