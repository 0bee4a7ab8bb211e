// Opens what an attachment holds, as the archive tools open it: decides the
// type of the content and of every entry by its bytes, reads ZIP archives
// wherever they stand, the other formats through libarchive, gzip files by
// their stored name, and opens nested containers, within limits. Reports
// what it finds; judging the findings is the caller's affair. Runs on
// attacker bytes: the filter calls it in a sandboxed child (see sandbox.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "archive/inflate.h"
#include "util/file_types.h"

namespace qm {

enum class FindingKind : std::uint8_t {
  name,       // an entry name (judged like an attachment name)
  type,       // the content of the attachment or of an entry has this type
  encrypted,  // an encrypted entry, or an archive whose names cannot be read
  unchecked,  // a limit was reached, or a container could not be read
};

struct Finding {
  FindingKind kind = FindingKind::name;
  FileType type = FileType::unknown;
  std::string container;  // path of the container inside the attachment ("" for the attachment itself)
  std::string name;       // the entry name as stored; or for unchecked, the reason
};

struct InspectionLimits {
  int max_depth = 4;                          // containers opened one inside the other
  std::size_t max_entries = 10000;            // entry headers read for one attachment
  std::uint64_t max_expanded = 256ull << 20;  // bytes decompressed, all containers together
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // false: only this project's own readers (ZIP, gzip, FAT, the type table)
  // may run, as in the filter's own process; an inspection that needs
  // libarchive, or more than max_expanded, stops and says so.
  bool external_readers = true;
};

// What one inspection used up, for the limits that span a whole message.
struct InspectionUse {
  std::uint64_t expanded = 0;
  std::size_t entries = 0;
  bool needs_child = false;  // stopped: the inspection must run again in the sandboxed child
};

using FindingSink = std::function<void(const Finding&)>;

// Inspects `content` (an attachment's decoded body) named `name`.
InspectionUse inspect_content(ByteSpan content, std::string_view name, const InspectionLimits& limits,
                              const FindingSink& sink);

// The name a tool gives to a nameless entry or to the content of a
// compressed file: the container's name without its last extension
// ("x.exe.zip" gives "x.exe"; "a.tgz" gives "a.tar").
std::string name_without_extension(std::string_view container_name);

}  // namespace qm
