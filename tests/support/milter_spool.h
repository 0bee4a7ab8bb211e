// A message spooled the way the milter spools what a mail system hands it:
// the header lines become fields as a mail system parses them, then the
// blank line and the body in chunks (chunk ends fall anywhere, between CR
// and LF too).
#pragma once

#include <string>
#include <string_view>

#include "milter/message_spool.h"

namespace qmtest {

// Header lines of the input become fields the way a mail system parses
// them: a line starting with a space or tab continues the field before it;
// what a mail system never hands over as a field (no colon, a name the
// spool would refuse, a NUL) is left out. The body goes in chunks of
// `chunk` bytes. False when the spool fails.
inline bool spool_as_milter(int fd, std::string_view message, std::size_t chunk = 4096) {
  qm::MessageSpool spool(fd);
  const std::size_t split = message.find("\n\n");
  std::string_view header = message.substr(0, split);
  std::string name, value;
  bool have = false;
  auto flush = [&] {
    // A value comes as a C string: it never holds a NUL.
    if (have && value.find('\0') == std::string::npos && name.find('\0') == std::string::npos)
      spool.add_field(name, value, false);
    have = false;
  };
  while (!header.empty()) {
    const std::size_t lf = header.find('\n');
    std::string_view line = header.substr(0, lf);
    header.remove_prefix(lf == std::string_view::npos ? header.size() : lf + 1);
    if (have && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      value += '\n';
      value += line;
      continue;
    }
    flush();
    const std::size_t colon = line.find(':');
    name = std::string(line.substr(0, colon));
    value = colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1));
    if (colon == std::string_view::npos || name.empty() || name[0] == '\r' || name[0] == ' ' || name[0] == '\t') continue;
    have = true;
  }
  flush();
  spool.end_header();
  std::string_view body = split == std::string_view::npos ? std::string_view() : message.substr(split + 2);
  while (!body.empty()) {
    const std::string_view piece = body.substr(0, chunk);
    spool.add_body(piece);
    body.remove_prefix(piece.size());
  }
  return spool.finish();
}

}  // namespace qmtest
