// The summary line of one message in the mail log: its queue id (when the
// front end has one), Message-ID, outcome, event counts, quarantine file
// and the renamed and deleted names, as key=value pairs or as one JSON
// object. Texts from the message are escaped so that no byte of theirs can
// end a value, start another key or break the line, and the line stays
// within kMaxSummaryLine bytes: long texts are cut (marked "..."), and the
// names that no longer fit are only counted.
//
//   summary: queue_id="4Q2x8" message_id="<a@b>" outcome=filtered filtered=2 renamed=1 deleted=1
//     banned=0 exec=1 rename="setup.exe" delete="[encoded attachment body]"      (one line)
//   {"queue_id":"4Q2x8","message_id":"<a@b>","outcome":"filtered","filtered":2,"renamed":1,...,
//     "rename":["setup.exe"],"delete":["[encoded attachment body]"]}             (one line)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/event_log.h"
#include "core/settings.h"

namespace qm {

inline constexpr std::size_t kMaxSummaryLine = 900;

std::string format_summary(const MessageSummary& summary, std::string_view queue_id, LogFormat format);

}  // namespace qm
