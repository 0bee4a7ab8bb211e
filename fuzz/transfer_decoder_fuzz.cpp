// The transfer decoder gives the same bytes whether a line comes whole or in
// pieces, and never writes more than it promises, and base64 gives them from
// its values too; the first byte chooses the encoding and seeds the piece
// sizes. The watch on encoded text parts, fed the lines, tells what it tells
// of the decoded text handed over whole.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/text_part_watch.h"
#include "fuzz_support.h"
#include "util/transfer_decoder.h"

namespace {

std::string decode(qm::TransferCoding coding, std::string_view text, std::size_t piece) {
  qm::TransferDecoder d;
  d.start(coding);
  std::string out;
  std::vector<std::uint8_t> buf(1024);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    for (std::size_t p = at; p < end; p += piece) {
      const std::string_view part = text.substr(p, std::min(piece, end - p));
      const std::size_t n = d.feed(part, p == at, buf.data());
      qmfuzz::check(n <= part.size() + 2, "output bound");
      out.append(reinterpret_cast<const char*>(buf.data()), n);
    }
    at = end;
  }
  out.append(reinterpret_cast<const char*>(buf.data()), d.finish(buf.data()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto coding = static_cast<qm::TransferCoding>(data[0] % 4);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.size() > 8000) return 0;
  // Lines of at most 999 bytes, as the line reader gives them.
  std::string lines;
  std::size_t run = 0;
  for (char c : text) {
    lines += c;
    run = c == '\n' ? 0 : run + 1;
    if (run == 999) {
      lines += '\n';
      run = 0;
    }
  }
  const std::string whole = decode(coding, lines, 999);
  if (coding != qm::TransferCoding::uuencode) {
    qmfuzz::check(decode(coding, lines, 1 + data[0] / 4 % 7) == whole, "same bytes in pieces");
  }
  if (coding == qm::TransferCoding::base64 || coding == qm::TransferCoding::quoted_printable) {
    qm::TextPartWatch fed, scanned;
    fed.start(coding);
    scanned.start(coding);
    bool fired = false;
    for (std::size_t at = 0; at < lines.size() && !fired;) {
      std::size_t end = lines.find('\n', at);
      end = end == std::string::npos ? lines.size() : end + 1;
      fired = fed.feed(std::string_view(lines).substr(at, end - at), true);
      at = end;
    }
    // The decoded text, without what a partial base64 group gives once the body ends.
    qm::TransferDecoder d;
    d.start(coding);
    std::vector<std::uint8_t> decoded(lines.size() + 2);
    decoded.resize(d.feed(lines, true, decoded.data()));
    const bool whole_fires = scanned.scan(decoded);
    qmfuzz::check(fired == whole_fires, "the watch tells the same in pieces");
  }
  return 0;
}
