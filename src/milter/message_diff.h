// What the milter reads back of a message and the engine's output: the
// header fields that came (held in memory: a header is bounded) and the
// types of the operations a milter can ask the mail system for (header
// fields changed, removed, inserted or added at the end); whether the body
// differs, compared in blocks, and the body in pieces with CR LF, never
// loaded whole. Nothing here talks to the mail system, so the operations
// can be checked by replaying them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One header field: the bytes before its first colon, and every byte after
// that colon up to the LF that ends the field (continuation lines with
// their LFs; the last LF left out).
struct HeaderField {
  std::string name;
  std::string value;
  bool operator==(const HeaderField&) const = default;
};

// One header operation, in the order the mail system must apply them; each
// one sees the header as the ones before it left it.
struct HeaderOp {
  enum class Kind {
    change,  // the index-th field called `name` (1-based, ASCII case ignored) gets `value`
    remove,  // the index-th field called `name` goes
    insert,  // a new field at position `index` (0: before every field)
    add,     // a new field after every field
  };
  Kind kind = Kind::add;
  std::string name;
  int index = 0;
  std::string value;
  bool operator==(const HeaderOp&) const = default;
};

// A message header read from a file: its fields and where the body starts
// (just after the blank line, or the end of the file when there is none).
struct MessageHeader {
  std::vector<HeaderField> fields;
  std::vector<off_t> starts;  // where each field begins
  off_t fields_end = 0;       // where the last field ends: the blank line, or the end of the file
  off_t body_offset = 0;
};

enum class HeaderRead {
  ok,
  unreadable,  // a read failed (errno tells why)
  too_large,   // more than the limit (bytes or fields) before the blank line
  malformed,   // a line no milter operation can carry: no colon, a NUL,
               // a continuation with no field before it, or a blank line
               // other than a lone LF
};

// A header is held in memory at most this big, in bytes and in fields (a
// field costs some bytes of bookkeeping beyond its own: the count keeps a
// header of tiny fields small too).
inline constexpr std::size_t kHeaderLimit = 16 * 1024 * 1024;
inline constexpr std::size_t kFieldLimit = 10000;

// Reads the header at the start of `fd` (read with pread: the offset stays).
HeaderRead read_header(int fd, MessageHeader& header, std::size_t limit = kHeaderLimit,
                       std::size_t field_limit = kFieldLimit);

// The fields of `lines`, whole header lines (each with its LF) as read_header
// takes them; a blank line among them, or a last line without its LF, is
// malformed. A line that begins with a space or tab first is malformed too.
HeaderRead parse_fields(std::string_view lines, std::vector<HeaderField>& fields);

// Whether the bytes of `a` from `a_offset` to its end equal those of `b`
// from `b_offset`; empty when a read fails.
std::optional<bool> same_body(int a, off_t a_offset, int b, off_t b_offset);

// Gives the bytes of `fd` from `offset` to its end to `sink` in pieces of
// at most `piece_size` bytes, every LF written as CR LF. Stops with false
// when a read fails or the sink returns false.
using BodySink = std::function<bool(const char* data, std::size_t size)>;
bool copy_body_crlf(int fd, off_t offset, const BodySink& sink, std::size_t piece_size = 64 * 1024);

}  // namespace qm
