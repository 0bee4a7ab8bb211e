// The directive table: every configuration directive once, with its kind,
// the field of the settings record it sets, its default and when the
// settings report shows it. The configuration reader, the defaults and the
// settings report all walk this one table, so a new directive is one line
// here and its field in the settings record.
#pragma once

#include <span>
#include <string_view>

#include "core/settings.h"

namespace qm {

enum class DirectiveKind : std::uint8_t {
  yes_no,  // "yes"/"1" or "no"/"0"; the last line wins
  text,    // a 512-byte text; the last line wins
  lines,   // a text of any length; each line adds a line (reported with its size)
  list,    // entries apart by commas and blanks; each line adds more (reported as {A|B})
  choice,  // one of a few words (an enum field); the last line wins
};

// When the settings report shows a directive: always, or only when it has
// a value (a yes/no switch: when it differs from its default), so that a
// directive added later leaves the report of a configuration without it as
// it was.
enum class Shown : std::uint8_t { always, when_set };

struct Directive {
  const char* name;
  DirectiveKind kind;
  YesNo Settings::*yes_no = nullptr;   // the field of a yes_no directive...
  Text512 Settings::*text = nullptr;   // ...of a text...
  HeapText Settings::*heap = nullptr;  // ...of lines and of a list
  YesNo default_switch = YesNo::undefined;
  const char* default_text = nullptr;  // a text's or list's default, a choice's default word; nullptr: none
  Shown shown = Shown::always;
  // A choice: stores the value's word in the field (false: no word of the
  // choice), and names the field's value.
  bool (*read_choice)(Settings&, std::string_view) = nullptr;
  const char* (*choice_name)(const Settings&) = nullptr;
};

constexpr Directive yes_no_directive(const char* name, YesNo Settings::*field, YesNo default_value,
                                     Shown shown = Shown::always) {
  return {name, DirectiveKind::yes_no, field, nullptr, nullptr, default_value, nullptr, shown};
}
constexpr Directive text_directive(const char* name, Text512 Settings::*field, const char* default_value = nullptr,
                                   Shown shown = Shown::always) {
  return {name, DirectiveKind::text, nullptr, field, nullptr, YesNo::undefined, default_value, shown};
}
constexpr Directive lines_directive(const char* name, HeapText Settings::*field, Shown shown = Shown::always) {
  return {name, DirectiveKind::lines, nullptr, nullptr, field, YesNo::undefined, nullptr, shown};
}
constexpr Directive list_directive(const char* name, HeapText Settings::*field, const char* default_value = nullptr,
                                   Shown shown = Shown::always) {
  return {name, DirectiveKind::list, nullptr, nullptr, field, YesNo::undefined, default_value, shown};
}
// A choice's field starts at its default, `default_word` names it.
constexpr Directive choice_directive(const char* name, bool (*read)(Settings&, std::string_view),
                                     const char* (*show)(const Settings&), const char* default_word,
                                     Shown shown = Shown::always) {
  return {name, DirectiveKind::choice, nullptr, nullptr, nullptr, YesNo::undefined, default_word, shown, read, show};
}

// Every directive, in the order of the settings report.
std::span<const Directive> directives() noexcept;

// The directive of a configuration key, ASCII case ignored; nullptr when
// there is none.
const Directive* find_directive(std::string_view key) noexcept;

}  // namespace qm
