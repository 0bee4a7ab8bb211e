// Renaming of a matching attachment: a harmless name and a neutral media type.
#pragma once

#include <string_view>

#include "core/run_state.h"
#include "mime/part_header.h"

namespace qm {

// How a renamed name is written back. By default as its bytes stand; with
// `as_utf8` (a name whose charset writes ASCII otherwise than as itself) in
// UTF-8 from `utf8`, the name as readers decode it, and when that is empty
// (the name did not convert) not at all: the caller writes its generic name.
struct Utf8Rewrite {
  bool as_utf8 = false;
  std::string_view utf8;
};

// Keeps the old name; when `action` is kill, kills the message and changes
// nothing else. Otherwise turns dots into underscores, appends the new
// extension while the name stays within 511 bytes, and sets the new media
// type.
void rename_attachment(RunState& run, PartHeader& header, FilterAction action, const Utf8Rewrite& rewrite = {});

}  // namespace qm
