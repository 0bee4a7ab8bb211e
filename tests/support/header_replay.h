// Applies milter header operations to a list of fields the way a mail
// system does (each operation on the header the previous ones left; names
// matched with ASCII case ignored), so tests can check that the operations
// turn the input header into the engine's output header.
#pragma once

#include <optional>
#include <vector>

#include "milter/message_diff.h"
#include "util/strings.h"

namespace qmtest {

// The header after the operations; empty when an operation names a field
// that is not there (a change or removal of a missing occurrence).
inline std::optional<std::vector<qm::HeaderField>> replay_header(std::vector<qm::HeaderField> fields,
                                                                 const std::vector<qm::HeaderOp>& ops) {
  using Kind = qm::HeaderOp::Kind;
  for (const qm::HeaderOp& op : ops) {
    if (op.kind == Kind::add) {
      fields.push_back({op.name, op.value});
    } else if (op.kind == Kind::insert) {
      if (op.index < 0) return std::nullopt;
      const auto at = std::min(fields.size(), static_cast<std::size_t>(op.index));
      fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(at), {op.name, op.value});
    } else {
      int seen = 0;
      auto it = fields.begin();
      for (; it != fields.end(); ++it)
        if (qm::equals_nocase(it->name, op.name) && ++seen == op.index) break;
      if (it == fields.end()) return std::nullopt;
      if (op.kind == Kind::remove)
        fields.erase(it);
      else
        it->value = op.value;
    }
  }
  return fields;
}

}  // namespace qmtest
