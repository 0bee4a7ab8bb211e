// The libmilter callbacks: each connection gets its own state (freed when
// the connection closes); each message is spooled as it arrives, filtered by
// the engine at its end, and the difference becomes milter operations. A
// killed message is refused (or discarded); any failure answers with a
// temporary failure, so a message is never accepted unfiltered.
#pragma once

#include <libmilter/mfapi.h>

#include "milter/milter_options.h"

namespace qm {

inline constexpr const char* kRefusalCode = "550";
inline constexpr const char* kRefusalStatus = "5.7.1";
inline constexpr const char* kRefusalText = "Message refused: it carries an attachment the site does not accept";

// Keeps a pointer to `options` (read only, by every connection, while the
// milter runs) and returns the description for smfi_register.
smfiDesc milter_description(const MilterOptions& options);

}  // namespace qm
