// The strict reading of a part header. The first byte chooses where the
// header is cut into pieces: the verdict must not depend on it (whole lines
// of the common kind are read from their shape, cut ones in full). A clean
// header in which the block parser reads a name (one it is sure of: an
// unsure one goes under the generic name anyway) must hold the letters the
// rewrite looks for, or such a header could hide a name and stay as it was.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "mime/header_parser.h"
#include "mime/strict_header.h"
#include "util/strings.h"

namespace {

// Feeds `text` in its lines (as the filter pass reads them: at most 999
// bytes, ended by LF or by a CR that no LF follows), each line cut again into
// pieces of `cut` bytes when `cut` is not 0.
qm::StrictHeader read(std::string_view text, std::size_t cut, bool message_header) {
  qm::StrictHeader h;
  h.reset(message_header);
  bool line_start = true;
  while (!text.empty()) {
    std::size_t n = 0;
    while (n < text.size() && n < 999) {
      const char c = text[n++];
      if (c == '\n') break;
      if (c == '\r' && (n == text.size() || text[n] != '\n')) break;
    }
    std::string_view line = text.substr(0, n);
    text.remove_prefix(n);
    while (!line.empty()) {
      std::size_t m = cut == 0 || cut >= line.size() ? line.size() : cut;
      // A CR LF is not cut in two, as the line reader keeps them together.
      if (m < line.size() && line[m - 1] == '\r') ++m;
      const std::string_view piece = line.substr(0, m);
      h.take(piece, line_start);
      line_start = piece.back() == '\n' || piece.back() == '\r';
      line.remove_prefix(m);
    }
  }
  h.finish();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = data[0] % 16;
  const bool message_header = (data[0] & 0x80) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The blank line ends a header: what follows it is not read.
  std::string_view header = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r') && (text[i] == '\n' || text[i] == '\r')) {
      header = text.substr(0, i);
      break;
    }
  }
  const qm::StrictHeader whole = read(header, 0, message_header);
  const qm::StrictHeader cut_up = read(header, cut, message_header);
  qmfuzz::check(whole.clean() == cut_up.clean(), "the pieces do not change whether it is clean");
  qmfuzz::check(whole.names_something() == cut_up.names_something(), "the pieces do not change the letters found");
  qmfuzz::check(whole.transfer_encoding() == cut_up.transfer_encoding(), "the pieces do not change the encoding");
  qmfuzz::check(whole.refused() == cut_up.refused(), "the pieces do not change the field refused");
  qmfuzz::check(whole.container_type() == cut_up.container_type(), "the pieces do not change the media type");
  qmfuzz::check(whole.location_name() == cut_up.location_name(), "the pieces do not change the location");
  qmfuzz::check(whole.clean() || !whole.refused().empty(), "a header not clean tells why");

  if (whole.clean()) {
    qm::PartHeader block;
    bool in_block = false;
    bool named = false;
    for (std::string_view piece : qmfuzz::pieces(header)) {
      const bool accepted = qm::parse_header_line(piece, in_block, block);
      if (!accepted && in_block) {
        named = named || (block.has_name && !block.name_unsure);
        block.clear();
      }
      in_block = accepted;
    }
    named = named || (block.has_name && !block.name_unsure);
    qmfuzz::check(!named || whole.names_something(), "a name the block parser reads is seen by the strict reading");
  }
  return 0;
}
