// Decides whether a body opens with a DOS or Windows executable: decodes the
// first bytes of the body in its transfer encoding, as the pieces of its
// lines arrive (the encoding is what mime/mime_structure.h reads from the
// part header), and looks for the bytes M Z at the very start. Bodies that
// are neither base64 nor uuencoded must also show the shape of a DOS header
// (a NUL among its first 64 bytes), which no text has. A header that names
// two transfer encodings has its body decoded in both at once: either
// reading that shows an executable decides. Fixed state; the look at one
// body ends after at most 64 decoded bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "mime/mime_structure.h"

namespace qm {

class ExecutableProbe {
 public:
  enum class Verdict : std::uint8_t { undecided, executable, harmless };

  static constexpr int kHeaderBytes = 64;  // a DOS header holds a NUL within these

  // Starts looking at a new body, under one encoding or under two readings
  // of it (the first and the last field of a header; the same twice for one).
  void start(BodyEncoding encoding) noexcept { start(encoding, encoding); }
  void start(BodyEncoding first, BodyEncoding last) noexcept;
  // Nothing more to look at (the body ended or was judged).
  void stop() noexcept { active_ = false; }
  bool active() const noexcept { return active_; }

  // Takes one piece of a body line, line end included; `line_start` tells
  // whether it begins a line. Blank lines before the first content are
  // stepped over. Returns executable or harmless once, when the verdict is
  // reached (the probe then stops), undecided before: executable as soon as
  // one reading shows it, harmless once every reading is.
  Verdict feed(std::string_view piece, bool line_start) noexcept;

 private:
  // The body decoded under one encoding.
  struct Reading {
    void feed(std::string_view piece, bool line_start) noexcept;
    void put(std::uint8_t byte) noexcept;
    void feed_base64(std::string_view piece) noexcept;
    void feed_quoted_printable(std::string_view piece) noexcept;
    void feed_uuencode(std::string_view piece, bool line_start) noexcept;

    BodyEncoding encoding_ = BodyEncoding::raw;
    Verdict verdict_ = Verdict::undecided;
    int count_ = 0;  // decoded bytes so far
    // base64: the characters of the group being read
    std::uint32_t group_ = 0;
    int group_size_ = 0;
    // quoted-printable: 0, or 1 after '=', 2 after '=' and one hex digit
    int escape_ = 0;
    char escape_digit_ = 0;
    // uuencode: bytes the current line still gives, -1 before its length byte
    int line_left_ = -1;
  };

  bool active_ = false;
  bool content_ = false;  // a line that is not blank has come
  int readings_ = 1;      // how many of `reading_` are read
  Reading reading_[2];
};

}  // namespace qm
