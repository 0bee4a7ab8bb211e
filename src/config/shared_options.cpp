// The shared options and the making of a front end's getopt tables.
#include "config/shared_options.h"

#include <algorithm>

#include "config/config_reader.h"

namespace qm {

namespace {

// Shared options that a front end leaves out of its `order` are appended in the order of this
// table.
constexpr OptionEntry kSharedOptions[] = {
    {'a', "all", no_argument},          {'b', "badlist", no_argument}, {'g', "goodlist", no_argument},
    {'r', "rename", no_argument},       {'d', "delete", no_argument},  {'k', "kill", no_argument},
    {'c', "config", required_argument}, {'l', "loop", no_argument},
};

// The result points into the caller's entries, or is null when no entry has the letter.
const OptionEntry* find_option(std::span<const OptionEntry> entries, int letter) {
  const auto it =
      std::find_if(entries.begin(), entries.end(), [letter](const OptionEntry& s) { return s.letter == letter; });
  return it == entries.end() ? nullptr : &*it;
}

SharedOptionResult chosen(bool ok) { return ok ? SharedOptionResult::taken : SharedOptionResult::failed; }

}  // namespace

std::span<const OptionEntry> shared_options() noexcept { return kSharedOptions; }

// A second mode or action fails even when it repeats the first, as in "-a -a". A second -c
// replaces the path, and only the pointer is kept, so `argument` must outlive the settings.
SharedOptionResult take_shared_option(int letter, const char* argument, RunSetup& run) {
  Settings& s = run.settings;
  switch (letter) {
    case 'a': return chosen(choose_filter_mode(s, FilterMode::all));
    case 'b': return chosen(choose_filter_mode(s, FilterMode::badlist));
    case 'g': return chosen(choose_filter_mode(s, FilterMode::goodlist));
    case 'r': return chosen(choose_filter_action(s, FilterAction::rename));
    case 'd': return chosen(choose_filter_action(s, FilterAction::delete_));
    case 'k': return chosen(choose_filter_action(s, FilterAction::kill));
    case 'c': s.config_file = argument; return SharedOptionResult::taken;
    case 'l': run.options.loop = true; return SharedOptionResult::taken;
    default: return SharedOptionResult::not_shared;
  }
}

// Own entries are searched first, which lets them replace shared ones; a letter found in neither
// list is dropped. With order "hac" and an own h without argument, the short string becomes
// "hac:bgrdkl".
OptionTable::OptionTable(std::string_view order, std::span<const OptionEntry> own) {
  for (const char letter : order) {
    const OptionEntry* entry = find_option(own, letter);
    if (!entry) entry = find_option(kSharedOptions, letter);
    if (entry) add(*entry);
  }
  for (const OptionEntry& entry : kSharedOptions)
    if (order.find(static_cast<char>(entry.letter)) == std::string_view::npos) add(entry);
  // getopt_long finds the end of the table by this entry, so it must come after every add.
  long_options_.push_back({nullptr, 0, nullptr, 0});
}

// With a null flag getopt_long returns the letter for the long form too, so one switch handles
// both forms. The name is not copied.
void OptionTable::add(const OptionEntry& entry) {
  short_options_.push_back(static_cast<char>(entry.letter));
  if (entry.argument == required_argument) short_options_.append(":");
  if (entry.argument == optional_argument) short_options_.append("::");
  long_options_.push_back({entry.name, entry.argument, nullptr, entry.letter});
}

}  // namespace qm
