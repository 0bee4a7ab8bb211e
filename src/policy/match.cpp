// The match decision: whether an attachment falls under the filter policy.
// The filter mode, the banned file names and the extension lists decide,
// and a list entry may choose the action for this one attachment. The lists
// are only read; they are split into entries once (RunState::lists).
#include "policy/match.h"

#include <optional>

#include "policy/rename.h"
#include "util/strings.h"

namespace qm {

namespace {

// The action an entry's letter chooses; none for any other byte.
std::optional<FilterAction> action_for_letter(char letter) {
  switch (letter) {
    case 'R': case 'r': return FilterAction::rename;
    case 'D': case 'd': return FilterAction::delete_;
    case 'K': case 'k': return FilterAction::kill;
    default: return std::nullopt;
  }
}

// The letter directly after the slash at `slash`; none when the entry ends
// with that slash (or there is no slash).
std::optional<FilterAction> letter_after(std::string_view entry, std::size_t slash) {
  if (slash == std::string_view::npos || slash + 1 >= entry.size()) return std::nullopt;
  return action_for_letter(entry[slash + 1]);
}

void choose_action(RunState& run, std::optional<FilterAction> action) {
  if (action) run.settings.current_action = *action;
}

// A banned entry is a whole file name, or with a leading slash a text that
// may stand anywhere in the name; a further slash brings an action letter.
// The first entry that hits counts as banned, whatever the caller does next.
bool hits_banned_entry(RunState& run, std::string_view name) {
  const std::string_view banned = run.settings.banned_files ? std::string_view(*run.settings.banned_files) : "";
  for (std::string_view entry : run.lists.banned_files.entries(banned)) {
    const bool substring = entry.front() == '/';
    if (substring) entry.remove_prefix(1);
    const std::size_t slash = entry.find('/');
    const std::string_view text = entry.substr(0, slash);
    const bool hit = substring ? find_nocase(name, text) != std::string_view::npos : equals_nocase(text, name);
    if (!hit) continue;
    ++run.counters.banned_count;
    choose_action(run, letter_after(entry, slash));
    return true;
  }
  return false;
}

// The text after the last dot, at most one field long, without blanks
// around it; none when there is no dot or nothing after it.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::string_view ext = name.substr(dot + 1, Text512::kCapacity);
  return trim_trailing_blanks(trim_leading_blanks(ext));
}

// A bad-list entry is an extension with up to two action letters: the
// first for attached files, the second for names found inside ZIP archives
// (which fall back to the first when there is no second slash).
bool on_badlist(RunState& run, std::string_view ext, bool zip_entry) {
  // An entry's text ends at its first slash, so it never equals an
  // extension that holds one.
  if (ext.find('/') != std::string_view::npos) return false;
  const std::string_view badlist = run.settings.badlist ? std::string_view(*run.settings.badlist) : "";
  // Only entries that begin like the extension can equal it; an empty
  // extension equals the empty text of an entry that begins with a slash.
  const char first_byte = ext.empty() ? '/' : ascii_lower(ext[0]);
  for (std::string_view entry : run.lists.badlist.entries_starting_with(badlist, first_byte)) {
    // The text is the entry up to its first slash: equal to the extension
    // when the entry is the extension, alone or followed by a slash.
    if (entry.size() < ext.size() || (entry.size() > ext.size() && entry[ext.size()] != '/') ||
        !equals_nocase(entry.substr(0, ext.size()), ext))
      continue;
    const std::size_t first = entry.size() > ext.size() ? ext.size() : std::string_view::npos;
    const std::size_t second = first == std::string_view::npos ? first : entry.find('/', first + 1);
    const bool second_letter = zip_entry && second != std::string_view::npos;
    choose_action(run, letter_after(entry, second_letter ? second : first));
    return true;
  }
  return false;
}

// Good-list entries are compared whole: a slash is an ordinary byte here.
bool on_goodlist(RunState& run, std::string_view ext) {
  const std::string_view goodlist = run.settings.goodlist ? std::string_view(*run.settings.goodlist) : "";
  if (ext.empty()) return false;  // entries are never empty
  for (std::string_view entry : run.lists.goodlist.entries_starting_with(goodlist, ascii_lower(ext[0])))
    if (equals_nocase(entry, ext)) return true;
  return false;
}

// Leading blanks and trailing tabs, blanks and dots do not belong to a name:
// "virus.exe. " is judged as virus.exe.
void trim_name(Text512& name) {
  trim_leading_blanks(name);
  strip_trailing_chars(name, '\t', ' ', '.');
}

}  // namespace

int match_name(RunState& run, std::string_view name, bool zip_entry) {
  if (name.empty()) return 0;
  const FilterMode mode = run.settings.filter_mode;
  if (mode == FilterMode::all) return 1;
  if (hits_banned_entry(run, name)) return 1;

  const std::optional<std::string_view> ext = extension_of(name);
  if (!ext) return 0;
  switch (mode) {
    case FilterMode::badlist: return on_badlist(run, *ext, zip_entry) ? 1 : 0;
    case FilterMode::goodlist: return on_goodlist(run, *ext) ? 0 : 1;
    default: return 1;
  }
}

int match_attachment(RunState& run, PartHeader& header) {
  trim_name(header.name.value);
  trim_name(header.filename.value);
  const bool zip_entry = header.zip_entry != 0;

  // The Content-Type name is tried first; the filename only when it fails.
  if (match_name(run, header.name.value.view(), zip_entry)) {
    header.current = NameSlot::name;
  } else if (match_name(run, header.filename.value.view(), zip_entry)) {
    header.current = NameSlot::filename;
  } else {
    header.current = header.filename.value.empty() ? NameSlot::name : NameSlot::filename;
    return 0;
  }
  rename_attachment(run, header);
  return 1;
}

}  // namespace qm
