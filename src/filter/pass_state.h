// The state of one run of the filter pass, shared by the line loop, the
// content inspection and the deletion of bodies.
#pragma once

#include <cstdint>
#include <string>

#include "archive/embedded_archive.h"
#include "filter/body_finding.h"
#include "filter/executable_probe.h"
#include "filter/text_part_watch.h"
#include "mime/mime_structure.h"
#include "mime/part_header.h"
#include "util/body_store.h"
#include "util/fixed_text.h"
#include "util/transfer_decoder.h"

namespace qm {

// What happens to body lines.
enum class BodyState : std::int32_t {
  copy = 0,            // lines are written
  delete_pending = 1,  // the part's headers matched with action delete; dropped once its header ends
  deleting_mime = 2,   // dropped up to the line that ends the body (see DeletionBounds)
  deleting_uu = 3,     // dropped up to the end line of the uuencoded block
};

// What the inspection reads back of the spool: the raw text of a body the
// filter pass has written there. Given by the filter pass.
class SpoolReader {
 public:
  virtual ~SpoolReader() = default;
  // Writes out what is pending; returns the offset after the last byte
  // written, or -1 when the spool cannot tell.
  virtual long long end() = 0;
  // Reads up to `n` bytes at `offset`; returns how many (0 at the end or on
  // an error).
  virtual std::size_t read(long long offset, std::uint8_t* out, std::size_t n) = 0;
};

// Where the filter pass notes the spool offset at which a collected body
// begins: before the piece just inspected is written, or after it.
enum class BodyStartMark : std::uint8_t { none, before_piece, after_piece };

// Content inspection's own state: the executable check on the body being
// read; with search_zip, the body being collected (decoded) to be looked
// into once it ends, and the record for one name found inside.
struct InspectionState {
  ExecutableProbe probe;
  TextPartWatch watch;          // on a base64 or quoted-printable text body, whatever search_zip says
  DeletionBounds watched_body;  // how far the watched body reaches
  bool uu_window = false;       // the line window follows a begin line
  // The body being collected.
  bool collecting = false;
  bool head_only = false;  // the store holds the decoded head; the rest is decoded on through rest_scan
  SpoolReader* spool = nullptr;
  TransferDecoder decoder;
  BodyStore store;
  TransferDecoder rest_decoder;              // the body past its head, as it goes by
  EmbeddedArchiveScan rest_scan;             // ... looked through without being kept
  bool rest_skips_piece = false;             // the piece that completed the head is decoded already
  std::string attachment_name;               // the name the part or begin line gave, as the message gave it
  std::string pending_name;                  // the name of the header block just ended, for the body that follows
  BodyStartMark mark = BodyStartMark::none;  // set by the inspection, done and cleared by the filter pass
  long long body_start = -1;                 // spool offset of the collected body's first byte
  bool drop_body = false;                    // set by the inspection: the filter pass cuts the spool back to body_start
  std::uint64_t expanded = 0;                // bytes decompressed for this message so far
  PartHeader zip_header;
};

struct FilterPassState {
  bool in_message_header = true;                    // cleared by the first blank line, never set again
  bool in_block = false;                            // the previous line belonged to a part header block
  bool line_start = true;                           // the piece being handled begins a line
  ContentLine content_line = ContentLine::unknown;  // what the header parser took the piece for
  long long block_start = 0;                        // spool offset of the first line of the current block
  BodyState body_state = BodyState::copy;
  DeletionBounds deletion;    // where a MIME body being deleted ends
  FixedText<3> held_blank;    // an empty line dropped last while deleting a MIME body
  bool uu_data_seen = false;  // a uuencoded block being deleted has had a data line
  int exe_check_lines = 0;    // lines still to be checked for executable signatures
  PartHeader uu_header;       // one uuencode begin line
  MimeStructure structure;    // what each piece of the message is
  InspectionState inspection;
  BodyFindingSink* findings = nullptr;  // takes what inspection finds in a body; null: the body alone is acted on
};

}  // namespace qm
