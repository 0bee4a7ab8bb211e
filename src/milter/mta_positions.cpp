#include "milter/mta_positions.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "util/strings.h"

namespace qm {

namespace {

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = ascii_lower(c);
  return key;
}

// One field of the header while the operations are replayed: a field of
// the message (its index in `in`) or a new one (its name and value).
struct Entry {
  int input = -1;  // -1: a new field
  std::string name;
  std::string value;
};

// The header as the operations leave it, held as a gap buffer at the
// place of the last operation: a diff's operations go from the top of the
// header to its bottom, so replaying them moves the gap once across it.
// `counts_` holds, per folded name, how many fields before the gap have it.
class Replay {
 public:
  explicit Replay(const std::vector<HeaderField>& in) : in_(in), removed_(in.size(), false), changed_(in.size()) {
    for (std::size_t i = in.size(); i-- > 0;) after_.push_back({static_cast<int>(i), {}, {}});
  }

  bool apply(const HeaderOp& op) {
    switch (op.kind) {
      case HeaderOp::Kind::insert:
        if (op.index < 0 || !move_to(static_cast<std::size_t>(op.index))) return false;
        push_new(op);
        return true;
      case HeaderOp::Kind::add:
        move_to(before_.size() + after_.size());
        push_new(op);
        return true;
      case HeaderOp::Kind::change:
      case HeaderOp::Kind::remove: break;
    }
    if (!find(op.name, op.index)) return false;
    Entry& e = before_.back();
    if (op.kind == HeaderOp::Kind::change) {
      if (e.input >= 0)
        changed_[static_cast<std::size_t>(e.input)] = op.value;
      else
        e.value = op.value;
      return true;
    }
    --counts_[folded(name_of(e))];
    if (e.input >= 0) removed_[static_cast<std::size_t>(e.input)] = true;
    before_.pop_back();
    return true;
  }

  // The operations for the mail system, from the bottom of the header up.
  void bottom_up(const MtaProfile& profile, std::vector<HeaderOp>& out) {
    move_to(before_.size() + after_.size());
    const std::vector<Entry>& final_fields = before_;
    const std::size_t cut = choose_cut(profile);
    const std::size_t n = in_.size();
    // Fields of the message from `kept_inputs` on are removed and what the
    // header holds from `cut` on is added at the end again.
    std::size_t kept_inputs = 0;
    for (std::size_t k = 0; k < cut; ++k)
      if (final_fields[k].input >= 0) kept_inputs = static_cast<std::size_t>(final_fields[k].input) + 1;

    // The new fields before each kept field of the message, as they come.
    std::vector<std::vector<const Entry*>> news(n);
    std::vector<const Entry*> waiting;
    for (std::size_t k = 0; k < cut; ++k) {
      if (final_fields[k].input < 0) {
        waiting.push_back(&final_fields[k]);
        continue;
      }
      news[static_cast<std::size_t>(final_fields[k].input)] = std::move(waiting);
      waiting.clear();
    }

    // Occurrence numbers among the message's own fields: every field above
    // the one at hand is still as it came when its turn comes.
    std::vector<int> occurrence(n);
    std::unordered_map<std::string, int> seen;
    for (std::size_t i = 0; i < n; ++i) occurrence[i] = ++seen[folded(in_[i].name)];

    out.clear();
    for (std::size_t k = cut; k < final_fields.size(); ++k) {
      const Entry& e = final_fields[k];
      const std::string& name = name_of(e);
      const std::string& value = value_of(e);
      if (profile.append_by_insert)
        out.push_back({HeaderOp::Kind::insert, name, profile.insert_base + static_cast<int>(n + (k - cut)), value});
      else
        out.push_back({HeaderOp::Kind::add, name, 0, value});
    }
    for (std::size_t p = n; p-- > 0;) {
      if (p >= kept_inputs || removed_[p])
        out.push_back({HeaderOp::Kind::remove, in_[p].name, occurrence[p], {}});
      else if (changed_[p])
        out.push_back({HeaderOp::Kind::change, in_[p].name, occurrence[p], *changed_[p]});
      for (auto it = news[p].rbegin(); it != news[p].rend(); ++it)
        out.push_back({HeaderOp::Kind::insert, (*it)->name, profile.insert_base + static_cast<int>(p), (*it)->value});
    }
  }

 private:
  const std::string& name_of(const Entry& e) const {
    return e.input >= 0 ? in_[static_cast<std::size_t>(e.input)].name : e.name;
  }
  const std::string& value_of(const Entry& e) const {
    if (e.input < 0) return e.value;
    const auto& changed = changed_[static_cast<std::size_t>(e.input)];
    return changed ? *changed : in_[static_cast<std::size_t>(e.input)].value;
  }

  // Where the header is cut: what it holds from there on is added at the
  // end anew (and the message's fields there removed). Without a bound,
  // or within it, nothing is cut but the new fields after the last field
  // of the message. Otherwise the cut goes as far down as the bound lets
  // it: an inserted or changed field costs one edit, the added ones
  // together one (a cut at the top: one edit, within any bound).
  std::size_t choose_cut(const MtaProfile& profile) const {
    const std::vector<Entry>& final_fields = before_;
    std::size_t cut = final_fields.size();
    while (cut > 0 && final_fields[cut - 1].input < 0) --cut;  // the new fields at the end: added
    if (profile.edit_limit == 0) return cut;
    // cost: the edits of the fields above k when they stay where they are.
    std::size_t cost = 0, best = 0;
    for (std::size_t k = 0; k <= cut; ++k) {
      // A cut just after a field of the message (or at the top) keeps every
      // new field above it anchored to a field that stays.
      if (k == 0 || final_fields[k - 1].input >= 0) {
        const std::size_t total = cost + (k < final_fields.size() ? 1 : 0);
        if (total <= profile.edit_limit) best = k;
      }
      if (k == cut) break;
      const Entry& e = final_fields[k];
      if (e.input < 0 || changed_[static_cast<std::size_t>(e.input)]) ++cost;
    }
    return best;
  }

  void push_new(const HeaderOp& op) {
    before_.push_back({-1, op.name, op.value});
    ++counts_[folded(op.name)];
  }

  void step_right() {
    before_.push_back(std::move(after_.back()));
    after_.pop_back();
    ++counts_[folded(name_of(before_.back()))];
  }
  void step_left() {
    --counts_[folded(name_of(before_.back()))];
    after_.push_back(std::move(before_.back()));
    before_.pop_back();
  }

  // Puts the gap after the first `position` fields; false when there are
  // fewer.
  bool move_to(std::size_t position) {
    if (position > before_.size() + after_.size()) return false;
    while (before_.size() < position) step_right();
    while (before_.size() > position) step_left();
    return true;
  }

  // Puts the gap just after the `occurrence`-th field called `name` (1-based,
  // ASCII case ignored); false when there is no such field.
  bool find(const std::string& name, int occurrence) {
    if (occurrence < 1) return false;
    const std::string key = folded(name);
    auto count = [&] { return counts_[key]; };
    auto past = [&] { return count() > occurrence || (count() == occurrence && folded(name_of(before_.back())) != key); };
    while (!before_.empty() && past()) step_left();
    while (count() < occurrence) {
      if (after_.empty()) return false;
      step_right();
    }
    return true;
  }

  const std::vector<HeaderField>& in_;
  std::vector<Entry> before_;  // in order
  std::vector<Entry> after_;   // reversed: the field right after the gap is at the back
  std::unordered_map<std::string, int> counts_;
  std::vector<bool> removed_;
  std::vector<std::optional<std::string>> changed_;
};

}  // namespace

const MtaProfile* find_mta_profile(std::string_view name) {
  for (const MtaProfile* p : {&kPostfixProfile, &kSendmailProfile})
    if (p->name == name) return p;
  return nullptr;
}

const MtaProfile& mta_profile_for_version(std::string_view v) {
  return v.starts_with("Postfix") ? kPostfixProfile : kSendmailProfile;
}

bool ops_for_mta(const std::vector<HeaderField>& in, const std::vector<HeaderOp>& ops, const MtaProfile& profile,
                 std::vector<HeaderOp>& out) {
  out.clear();
  Replay replay(in);
  for (const HeaderOp& op : ops)
    if (!replay.apply(op)) return false;
  replay.bottom_up(profile, out);
  return true;
}

}  // namespace qm
