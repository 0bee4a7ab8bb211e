// Which lines the warnings of a filtered message go by: the text warning
// goes behind the blank line after a "Content-Type: text/plain" line, the
// HTML warning into the body after a "Content-Type: text/html" line. The
// filter pass notes where such lines are, the delivery pass places the
// warnings by them; both take them from here.
#pragma once

#include <string_view>

#include "core/settings.h"

namespace qm {

inline constexpr std::string_view kTextPlainLine = "Content-Type: text/plain";
inline constexpr std::string_view kTextHtmlLine = "Content-Type: text/html";

// The warning texts as set (up to their first NUL); empty means unset.
std::string_view text_warning(const Settings& s) noexcept;
std::string_view html_warning(const Settings& s) noexcept;

struct WarningLines {
  bool text = false;  // a text warning is set
  bool html = false;  // an HTML warning is set

  bool any() const noexcept { return text || html; }
  // Whether a line read for its meaning (`text`: up to its first NUL) is one
  // of the Content-Type lines the warnings that are set look for.
  bool arms(std::string_view line) const noexcept {
    // Most lines are told apart by a few bytes: the two of "Content-Type:"
    // that other Content- fields do not have there, the two of " text/".
    if (!any() || line.size() < kTextHtmlLine.size() || line[7] != '-' || line[12] != ':' || line[18] != '/' ||
        (line[14] | 0x20) != 't')
      return false;
    return names_warning_type(line);
  }

 private:
  bool names_warning_type(std::string_view line) const noexcept;
};

WarningLines warning_lines(const Settings& s) noexcept;

}  // namespace qm
