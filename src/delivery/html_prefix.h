// Finds where the HTML warning goes in an HTML body: right behind the
// opening tags named in htmlwarn_pos, and copies the body up to there.
#pragma once

#include "core/settings.h"
#include "util/line_reader.h"
#include "util/writer.h"

namespace qm {

// Called with the spool at the first byte of an HTML body. Writes the body
// up to the insertion point to `out` and leaves the spool there (or back at
// the start when no tag was found). Returns false when the spool cannot be read or the
// prefix written.
bool copy_html_prefix(LineReader& spool, Writer& out, const Settings& settings);

}  // namespace qm
