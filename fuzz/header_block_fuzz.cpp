// Part header lines in sequence, then the match decision and the parameter
// encoder on each finished block. The encoder's output must never hold a
// line break except its own section breaks, never an unbalanced quote.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "mime/header_parser.h"
#include "mime/param_encoder.h"
#include "policy/match.h"
#include "util/strings.h"

namespace {

void check_parameter(std::string_view text, std::string_view param) {
  qmfuzz::check(text.substr(0, param.size()) == param, "parameter starts with its name");
  std::size_t quotes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') ++quotes;
    if (c == '\r') qmfuzz::check(false, "no CR in a parameter");
    if (c == '\n') {
      // Only a section break: ";\n" then the parameter name again.
      qmfuzz::check(i > 0 && text[i - 1] == ';', "LF only after a section's semicolon");
      qmfuzz::check(text.substr(i + 1, param.size()) == param, "LF only before the next section");
      qmfuzz::check(quotes % 2 == 0, "sections close their quotes");
    }
  }
  qmfuzz::check(quotes % 2 == 0, "balanced quotes");
}

void finish_block(qm::RunState& run, qm::PartHeader& header) {
  if (!header.has_name) return;
  qmfuzz::check(header.name.value.size() <= 511 && header.filename.value.size() <= 511, "slot cap");
  qm::match_attachment(run, header);
  const qm::NameParam* slot = header.current_slot();
  qmfuzz::check(slot != nullptr, "match_attachment sets current");
  for (std::string_view param : {std::string_view("\tname"), std::string_view("\tfilename")}) {
    qm::Text512 out;
    if (qm::encode_name_param(*slot, param, out)) check_parameter(out.view(), param);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::RunState run = qmfuzz::default_run();
  qm::PartHeader header;
  int in_block = 0;
  for (std::string_view piece : qmfuzz::pieces({reinterpret_cast<const char*>(data), size})) {
    std::string_view line = qm::up_to_nul(piece);
    int accepted = qm::parse_header_line(line, in_block, header);
    if (!accepted && in_block) {
      finish_block(run, header);
      header.clear();
    }
    in_block = accepted;
  }
  if (in_block) finish_block(run, header);
  return 0;
}
