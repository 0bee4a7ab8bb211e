// Part header lines in sequence, then the match decision and the parameter
// encoder on each finished block. The encoder's output must never hold a
// line break except its own section breaks, never an unbalanced quote. A
// line read from its shape must leave the record as the full reading does.
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "mime/header_parser.h"
#include "mime/line_shape.h"
#include "mime/param_encoder.h"
#include "policy/match.h"
#include "util/strings.h"

namespace {

// Reads the input twice. The first pass cuts each piece at a NUL, gathers accepted lines into one
// record and passes each finished block to finish_block, which encodes its name and has the result
// checked here. The second, read_from_shapes, keeps the NULs and compares two records after every
// piece. Both carry `in_block` from piece to piece and clear the record once a line is refused, so
// that no block inherits from the one before.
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
      // The count runs over the whole text, so it must be even at each break: 2 after one quoted
      // section, 4 after two.
      qmfuzz::check(quotes % 2 == 0, "sections close their quotes");
    }
  }
  qmfuzz::check(quotes % 2 == 0, "balanced quotes");
}

// Needs the block complete, because match_attachment chooses the slot that current_slot then
// returns.
void finish_block(qm::RunState& run, qm::PartHeader& header) {
  if (!header.has_name) return;
  qmfuzz::check(header.name.value.size() <= 511 && header.filename.value.size() <= 511, "slot cap");
  qm::match_attachment(run, header);
  const qm::NameParam* slot = header.current_slot();
  qmfuzz::check(slot != nullptr, "match_attachment sets current");
  // The chosen slot is encoded under both names, whichever it came from. The tab belongs to the
  // parameter, so check_parameter expects it again after each section break.
  for (std::string_view param : {std::string_view("\tname"), std::string_view("\tfilename")}) {
    qm::Text512 out;
    if (qm::encode_name_param(*slot, param, out)) check_parameter(out.view(), param);
  }
}

bool same_slot(const qm::NameParam& a, const qm::NameParam& b) {
  return a.value == b.value && a.old_value == b.old_value && a.form == b.form && a.extended == b.extended &&
         a.charset == b.charset && a.encoding == b.encoding && a.mixed_charsets == b.mixed_charsets;
}

// Compares the parser's state between lines (`scan`, `awaiting`) as well as the values read, so a
// difference shows at the line that caused it.
bool same_record(const qm::PartHeader& a, const qm::PartHeader& b) {
  return a.has_name == b.has_name && a.name_unsure == b.name_unsure && a.zip_entry == b.zip_entry &&
         a.any_container_type == b.any_container_type && a.any_encoded == b.any_encoded &&
         a.content_type == b.content_type && a.transfer_encoding == b.transfer_encoding && a.content_id == b.content_id &&
         a.current == b.current && same_slot(a.name, b.name) && same_slot(a.filename, b.filename) &&
         a.scan.awaiting_value == b.scan.awaiting_value && a.scan.quoted == b.scan.quoted &&
         a.scan.in_params == b.scan.in_params && a.awaiting == b.awaiting;
}

// Reads each line both ways, the record read from shapes beside the other.
void read_from_shapes(std::string_view data) {
  qm::PartHeader full, quick;
  bool in_block = false;
  for (std::string_view piece : qmfuzz::pieces(data)) {
    qm::LineShape shape;
    const bool shaped = qm::read_line_shape(piece, shape, true);
    qm::ContentLine seen_full = qm::ContentLine::unknown, seen_quick = qm::ContentLine::unknown;
    const bool accepted = qm::parse_header_line(piece, in_block, full, seen_full);
    // Without a shape this is a second full reading, and the two records must still agree.
    const bool accepted_quick = qm::parse_header_line(piece, in_block, quick, seen_quick, shaped ? &shape : nullptr);
    qmfuzz::check(accepted == accepted_quick && seen_full == seen_quick, "a shaped line is taken as read in full");
    qmfuzz::check(same_record(full, quick), "a shaped line leaves the record as read in full");
    // `in_block` still tells of the piece before, so this holds only at the line that ends a
    // block.
    if (!accepted && in_block) {
      full.clear();
      quick.clear();
    }
    in_block = accepted;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::RunState run = qmfuzz::default_run();
  qm::PartHeader header;
  bool in_block = false;
  for (std::string_view piece : qmfuzz::pieces({reinterpret_cast<const char*>(data), size})) {
    std::string_view line = qm::up_to_nul(piece);
    bool accepted = qm::parse_header_line(line, in_block, header);
    if (!accepted && in_block) {
      finish_block(run, header);
      header.clear();
    }
    in_block = accepted;
  }
  // Input that stops inside a header has no refused line to end its last block.
  if (in_block) finish_block(run, header);
  read_from_shapes({reinterpret_cast<const char*>(data), size});
  return 0;
}
