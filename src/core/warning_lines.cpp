/*
 * Derives from the two warning texts which Content-Type lines count; an absent text and an empty
 * one both give a false flag.
 */
#include "core/warning_lines.h"

#include "util/strings.h"

namespace qm {

namespace {

std::string_view set_text(const HeapText& text) noexcept { return text ? up_to_nul(*text) : std::string_view(); }

}  // namespace

std::string_view text_warning(const Settings& s) noexcept { return set_text(s.warning_text); }
std::string_view html_warning(const Settings& s) noexcept { return set_text(s.warning_html); }

bool WarningLines::names_warning_type(std::string_view line) const noexcept {
  // With only html set, a text/plain line is no match.
  return (text && starts_with_nocase(line, kTextPlainLine)) || (html && starts_with_nocase(line, kTextHtmlLine));
}

WarningLines warning_lines(const Settings& s) noexcept {
  return WarningLines{!text_warning(s).empty(), !html_warning(s).empty()};
}

}  // namespace qm
