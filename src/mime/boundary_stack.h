// The multipart boundaries that enclose the current line of a message: read
// from the value of a Content-Type header, kept in a stack of fixed size, and
// matched against lines that may be delimiter lines. No allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm {

// What the boundary parameter of a Content-Type value gives.
enum class BoundaryKind : std::uint8_t {
  none,       // not a multipart type: nothing to push
  readable,   // a multipart with a boundary that can be matched
  malformed,  // a multipart whose boundary is missing or empty
  unknown,    // a multipart whose boundary cannot be held or is written in a
              // form not read here (too long, boundary*, unclosed quotes)
};

struct BoundaryRead {
  BoundaryKind kind = BoundaryKind::none;
  std::string_view boundary;  // into the value given, for readable only
};

// Reads a Content-Type value (the bytes after the colon, continuation lines
// joined, line ends removed). `complete` is false when the value was cut
// before its end: a boundary not found in the part kept is then unknown.
BoundaryRead read_boundary(std::string_view value, bool complete) noexcept;

// A delimiter line matched against the stack.
struct BoundaryMatch {
  int index = -1;        // the entry matched; -1 for none
  bool closing = false;  // "--" follows the boundary
};

class BoundaryStack {
 public:
  static constexpr int kMaxDepth = 16;
  static constexpr std::size_t kMaxBoundary = 200;  // longer boundaries count as unknown

  void clear() noexcept { depth_ = 0; }

  // Depth counts entries beyond kMaxDepth too; those are held as unknown.
  int depth() const noexcept { return depth_; }
  BoundaryKind kind_at(int index) const noexcept;

  void push(const BoundaryRead& read) noexcept;
  // Leaves the entries below `depth` (depth <= depth()).
  void pop_to(int depth) noexcept { depth_ = depth < depth_ ? depth : depth_; }

  // The innermost readable entry below `limit` that `line` (one line, line
  // end included) delimits: "--", the boundary, optionally "--", then only
  // blanks up to the line end. Index -1 when there is none.
  BoundaryMatch match(std::string_view line, int limit) const noexcept;

  // Whether a readable entry lies below `limit`.
  bool any_readable_below(int limit) const noexcept;

 private:
  struct Entry {
    BoundaryKind kind;
    std::uint8_t length;
    std::array<char, kMaxBoundary> text;
  };
  std::array<Entry, kMaxDepth> entries_{};
  int depth_ = 0;
};

}  // namespace qm
