// Header operations as a given mail system numbers them. The operations a
// diff gives see the header as the ones before them left it, positions
// counted among the message's own fields; mail systems count differently
// (their own Received field ahead of the message's, a list of their own
// entries ahead of it, a removed field kept in the list, a field added
// where one of its name was removed). Here they are rewritten into an
// order from the bottom of the header to the top, so that no operation's
// position depends on an edit made before it, with insert positions in the
// mail system's numbering.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "milter/message_diff.h"

namespace qm {

// How one mail system numbers header positions for a milter.
struct MtaProfile {
  std::string_view name;
  // The smfi_insheader index of the place just before the message's first
  // field: the fields of its own that the mail system counts ahead of the
  // message's.
  int insert_base = 0;
  // New fields at the end are inserted (at insert_base + the number of
  // fields) instead of added: smfi_addheader may put a field elsewhere.
  bool append_by_insert = false;
  // At most this many fields inserted or changed in place, all fields
  // added at the end counting as one; 0: no bound (else at least 1).
  std::size_t edit_limit = 0;
};

// Postfix counts its own Received field (0 = above it, 1 + k = before the
// message's field k); a field added goes to the end. It keeps an edit as a
// jump in its queue file and follows at most 10,000 backward jumps while it
// reads one (beyond that the file is taken as corrupt: "too many reverse
// jump records"). Every field inserted or changed in place is one backward
// jump on every read, the fields added at the end together are one, and
// local(8) reads a header twice: at most 5,000 edits, of which 1,000 are
// left to other milters.
inline constexpr MtaProfile kPostfixProfile{"postfix", 1, false, 4000};
// Sendmail inserts after entry idx of a list that begins with 9 entries of
// its own (8 + k = before the message's field k), and puts a field added
// under a removed field's name where that field stood.
inline constexpr MtaProfile kSendmailProfile{"sendmail", 8, true};

// The profile named `name` ("postfix", "sendmail"); null when none is.
const MtaProfile* find_mta_profile(std::string_view name);

// The profile for the mail system whose "v" macro (its name and version)
// reads `v`: Postfix says so there; Sendmail sends no such macro, and
// everything else is taken as Sendmail, whose numbering libmilter's own
// documentation describes.
const MtaProfile& mta_profile_for_version(std::string_view v);

// The operations `ops` (each seeing the header as the ones before it left
// it, as diff_header gives them) applied to the fields `in`, rewritten for
// the mail system of `profile` into `out`; false when `ops` do not fit `in`
// (a field to change that is not there). When they need more edits than
// the profile allows, the header is cut where the edits above stay within
// it, and everything below is removed and added at the end anew: the same
// header with fewer edits (and more removals). A cut at the top costs one
// edit, so every header fits.
bool ops_for_mta(const std::vector<HeaderField>& in, const std::vector<HeaderOp>& ops, const MtaProfile& profile,
                 std::vector<HeaderOp>& out);

}  // namespace qm
