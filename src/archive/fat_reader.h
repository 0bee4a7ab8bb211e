// Reads a FAT12, FAT16 or FAT32 file system image from memory: the files of
// every directory by their long (VFAT) names and their short 8.3 names, and
// the data of a file through its cluster chain, up to a limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/inflate.h"

namespace qm {

struct FatEntry {
  std::string path;        // directories from the root, joined by '/', then the long name (or the short one)
  std::string short_name;  // the 8.3 name, as "NAME.EXT"
  bool directory = false;
  std::uint32_t first_cluster = 0;
  std::uint32_t size = 0;
};

using ReadFatData = std::function<ExtractStatus(std::size_t limit, std::vector<std::uint8_t>& out)>;

// Calls `visit` for every file and directory found; false from it stops the
// walk. Returns false when the image has no FAT boot sector this reader
// understands.
bool read_fat(ByteSpan image, const std::function<bool(const FatEntry&, const ReadFatData&)>& visit);

}  // namespace qm
