// The rewrite of a part header the filter could not read for sure: of the
// lines already written to the spool, only the well-formed fields that are
// none of Content-Type, Content-Disposition, Content-Transfer-Encoding and
// Content-Location stay; the caller then writes the canonical fields.
#pragma once

#include "util/writer.h"

namespace qm {

// Reads the spool back from `start` to where it stands now (the header as
// written so far) and writes over it, from `start`, the fields to keep, each
// as it was. Leaves the spool positioned after them. `message_header` lets
// an mbox "From " first line stay. Returns false when the spool cannot be
// read, positioned or written.
bool keep_sound_fields(Writer& spool, long long start, bool message_header);

}  // namespace qm
