// Applies milter header operations to a list of fields the way a mail
// system does (each operation on the header the previous ones left; names
// matched with ASCII case ignored), so tests can check that the operations
// turn the input header into the engine's output header.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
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

// Replaying as a given mail system applies operations to the message it
// holds, with fields of its own ahead of the message's and its own way of
// counting positions (models of Postfix and Sendmail, from probes of both).

// One entry of a mail system's header list: its own fields are marked, a
// removed field may stay in the list as a tombstone.
struct ListEntry {
  qm::HeaderField field;
  bool own = false;
  bool removed = false;
};

struct MtaModel {
  std::vector<std::string> own_fields;  // ahead of the message's fields
  bool insert_after = false;            // smfi_insheader(i): after entry i (Sendmail), else before it (Postfix)
  bool tombstones = false;              // a removed field stays in the list and in every count
  bool add_fills_tombstone = false;     // smfi_addheader of a removed name takes its place
};

inline const MtaModel kPostfixModel{{"Received"}, false, false, false};
inline MtaModel sendmail_model(bool tombstones) {
  return {{"Return-Path", "Received", "Resent-Date", "Date", "Resent-From", "From", "Full-Name", "Resent-Message-Id",
           "Message-Id"},
          true,
          tombstones,
          true};
}

// The message's fields after `ops` as the mail system `m` applies them, or
// nothing when an operation misses or the mail system's own fields moved.
inline std::optional<std::vector<qm::HeaderField>> replay_header_in_mta(const MtaModel& m,
                                                                        const std::vector<qm::HeaderField>& in,
                                                                        const std::vector<qm::HeaderOp>& ops) {
  using Kind = qm::HeaderOp::Kind;
  std::vector<ListEntry> list;
  for (const std::string& name : m.own_fields) list.push_back({{name, " own"}, true, false});
  for (const qm::HeaderField& f : in) list.push_back({f, false, false});
  for (const qm::HeaderOp& op : ops) {
    if (op.kind == Kind::insert) {
      std::size_t at = static_cast<std::size_t>(op.index) + (m.insert_after ? 1 : 0);
      if (op.index < 0) return std::nullopt;
      list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(at, list.size())),
                  ListEntry{qm::HeaderField{op.name, op.value}, false, false});
      continue;
    }
    if (op.kind == Kind::add) {
      auto it = list.begin();
      if (m.add_fills_tombstone)
        for (; it != list.end(); ++it)
          if (it->removed && qm::equals_nocase(it->field.name, op.name)) break;
      if (it != list.end() && m.add_fills_tombstone)
        *it = ListEntry{qm::HeaderField{op.name, op.value}, false, false};
      else
        list.push_back(ListEntry{qm::HeaderField{op.name, op.value}, false, false});
      continue;
    }
    int seen = 0;
    auto it = list.begin();
    for (; it != list.end(); ++it)
      if (!it->own && qm::equals_nocase(it->field.name, op.name) && (m.tombstones || !it->removed) && ++seen == op.index)
        break;
    if (it == list.end() || it->removed) return std::nullopt;
    if (op.kind == Kind::change) {
      it->field.value = op.value;
    } else if (m.tombstones) {
      it->removed = true;
    } else {
      list.erase(it);
    }
  }
  std::vector<qm::HeaderField> out;
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k < m.own_fields.size() && !(list[k].own && list[k].field.name == m.own_fields[k])) return std::nullopt;
    if (!list[k].own && !list[k].removed) out.push_back(list[k].field);
  }
  return out;
}

}  // namespace qmtest
