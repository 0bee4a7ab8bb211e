// The watch on encoded text parts (see the header).
#include "filter/text_part_watch.h"

#include <array>
#include <cstring>
#include <string_view>

#include "util/strings.h"

namespace qm {

namespace {

constexpr std::string_view kMultipart = "multipart/";
constexpr std::string_view kMessage = "message/";
constexpr std::string_view kLetters = "name";

// Decoded text is handed on in chunks no larger than this (a piece of the
// line reader is at most 999 bytes; the decoder writes at most 2 more).
constexpr std::size_t kChunk = 1024;

constexpr bool is_line_end(char c) noexcept { return c == '\n' || c == '\r'; }
// A byte of a field name: printable ASCII other than the colon.
constexpr bool is_name_byte(char c) noexcept { return c >= 0x21 && c <= 0x7E && c != ':'; }

// A prefix being matched at the start of a value: the next position, or -1
// once it fails.
int advance(int pos, std::string_view word, char lower) noexcept {
  if (pos < 0 || static_cast<std::size_t>(pos) >= word.size()) return pos;
  return word[static_cast<std::size_t>(pos)] == lower ? pos + 1 : -1;
}

}  // namespace

void TextPartWatch::start(TransferCoding coding) noexcept {
  *this = TextPartWatch{};
  decoder_.start(coding);
  active_ = true;
}

bool TextPartWatch::feed(std::string_view piece, bool line_start) noexcept {
  if (!active_) return false;
  if (told_later_) {
    active_ = told_later_ = false;
    return true;
  }
  std::array<std::uint8_t, kChunk + 2> out;
  while (!piece.empty()) {
    const std::string_view part = piece.substr(0, kChunk);
    piece.remove_prefix(part.size());
    const std::size_t n = decoder_.feed(part, line_start, out.data());
    line_start = false;
    if (scan({out.data(), n})) return true;
  }
  return false;
}

bool TextPartWatch::scan(std::span<const std::uint8_t> text) noexcept {
  if (!active_) return false;
  const char* p = reinterpret_cast<const char*>(text.data());
  const char* const end = p + text.size();
  while (p < end) {
    if (header_ != Header::over) {
      if (header_byte(*p)) break;
    } else if (begin_.skipping()) {
      // The common case: the rest of a line that is no begin line, up to
      // its LF or a CR before it.
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = lf ? lf : end;
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(stop - p)));
      p = cr ? cr : stop;
      if (p == end) break;
    }
    if (begin_.take(*p)) break;
    ++p;
  }
  if (p == end) return false;
  active_ = false;
  return true;
}

void TextPartWatch::start_field() noexcept {
  field_ = Field::other;
  if (!name_too_long_) {
    const std::string_view name = field_name_.view();
    if (name == "content-type") field_ = Field::type;
    if (name == "content-disposition") field_ = Field::disposition;
  }
  value_begun_ = false;
  multipart_pos_ = message_pos_ = letters_pos_ = 0;
  header_ = Header::value;
}

bool TextPartWatch::header_byte(char c) noexcept {
  switch (header_) {
    case Header::after_cr:
      header_ = Header::line_start;
      if (c == '\n') return false;  // CR LF is one line end
      [[fallthrough]];
    case Header::line_start:
      if (is_blank(c)) {
        // A continuation: the field's value goes on, blanks and all.
        header_ = Header::value;
        return value_byte(c);
      }
      if (is_line_end(c) || !(is_name_byte(c) || c == ':')) {
        header_ = Header::over;  // a blank line, or a line that is no header line
        return false;
      }
      field_name_.clear();
      name_too_long_ = false;
      header_ = Header::name;
      if (c == ':') {
        start_field();
        return false;
      }
      [[fallthrough]];
    case Header::name:
      if (is_name_byte(c)) {
        const char lower = ascii_lower(c);
        if (!field_name_.append(std::string_view(&lower, 1))) name_too_long_ = true;
        return false;
      }
      if (c == ':') {
        start_field();
      } else if (is_blank(c)) {
        header_ = Header::before_colon;
        if (field_name_.view() == "from" && !name_too_long_) {
          // An mbox "From " line reads as a header line.
          field_name_.clear();
          name_too_long_ = true;
          start_field();
        }
      } else {
        header_ = Header::over;
      }
      return false;
    case Header::before_colon:
      if (c == ':') {
        start_field();
      } else if (!is_blank(c)) {
        header_ = Header::over;
      }
      return false;
    case Header::value:
      if (c == '\r') {
        header_ = Header::after_cr;
        return false;
      }
      if (c == '\n') {
        header_ = Header::line_start;
        return false;
      }
      return value_byte(c);
    case Header::over: break;
  }
  return false;
}

bool TextPartWatch::value_byte(char c) noexcept {
  if (field_ == Field::other) return false;
  const char lower = ascii_lower(c);
  if (field_ == Field::type && (value_begun_ || !is_blank(c))) {
    value_begun_ = true;
    multipart_pos_ = advance(multipart_pos_, kMultipart, lower);
    message_pos_ = advance(message_pos_, kMessage, lower);
    if (multipart_pos_ == static_cast<int>(kMultipart.size()) || message_pos_ == static_cast<int>(kMessage.size()))
      return true;
  }
  // "name" has no proper prefix that is also its suffix: a mismatch starts
  // over at its first letter.
  letters_pos_ = lower == kLetters[static_cast<std::size_t>(letters_pos_)] ? letters_pos_ + 1 : lower == 'n' ? 1 : 0;
  return letters_pos_ == static_cast<int>(kLetters.size());
}

}  // namespace qm
