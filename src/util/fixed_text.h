// A text in a fixed field of N bytes: at most N-1 bytes and a terminating
// zero. Longer input is cut, never refused, and nothing can write past the
// field. A text ends at its first NUL byte, so assigning bytes that hold a NUL
// keeps only what stands before it. The all-zero object is the empty text,
// which lets records made of such fields be cleared by value-initialisation.
// Only the terminator follows the text; the bytes after it are never read.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace qm {

template <std::size_t N>
class FixedText {
  static_assert(N >= 1);

 public:
  static constexpr std::size_t kCapacity = N - 1;

  constexpr FixedText() noexcept = default;
  explicit FixedText(std::string_view text) noexcept { assign(text); }

  std::string_view view() const noexcept { return {buf_.data(), len_}; }
  const char* c_str() const noexcept { return buf_.data(); }
  std::size_t size() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  char operator[](std::size_t i) const noexcept { return i < len_ ? buf_[i] : '\0'; }

  void clear() noexcept {
    buf_[0] = '\0';
    len_ = 0;
  }

  // Replaces the text; keeps at most kCapacity bytes, up to the first NUL.
  // `text` may point into this object's own storage.
  void assign(std::string_view text) noexcept {
    std::size_t n = usable(text, kCapacity);
    std::memmove(buf_.data(), text.data(), n);
    buf_[n] = '\0';
    len_ = n;
  }

  // Appends as much of `text` as fits (up to its first NUL); returns whether
  // all of it fitted.
  bool append(std::string_view text) noexcept {
    std::size_t room = kCapacity - len_;
    std::size_t whole = usable(text, text.size());
    std::size_t n = whole < room ? whole : room;
    std::memmove(buf_.data() + len_, text.data(), n);
    len_ += n;
    buf_[len_] = '\0';
    return n == whole;
  }

  // assign() and append() for bytes the caller knows to hold no NUL: the
  // same result without the search for one.
  void assign_nul_free(std::string_view text) noexcept {
    const std::size_t n = text.size() < kCapacity ? text.size() : kCapacity;
    std::memmove(buf_.data(), text.data(), n);
    buf_[n] = '\0';
    len_ = n;
  }
  bool append_nul_free(std::string_view text) noexcept {
    const std::size_t room = kCapacity - len_;
    const std::size_t n = text.size() < room ? text.size() : room;
    std::memmove(buf_.data() + len_, text.data(), n);
    len_ += n;
    buf_[len_] = '\0';
    return n == text.size();
  }

  // Shortens the text to `n` bytes (no effect when it is not longer).
  void truncate(std::size_t n) noexcept {
    if (n >= len_) return;
    buf_[n] = '\0';
    len_ = n;
  }

  // Changes the byte at `i` (inside the text) to a non-zero byte.
  void set_byte(std::size_t i, char c) noexcept {
    if (i < len_ && c != '\0') buf_[i] = c;
  }

  friend bool operator==(const FixedText& a, const FixedText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const FixedText& a, std::string_view b) noexcept { return a.view() == b; }

 private:
  static std::size_t usable(std::string_view text, std::size_t limit) noexcept {
    std::size_t n = text.size() < limit ? text.size() : limit;
    const void* nul = n ? std::memchr(text.data(), '\0', n) : nullptr;
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()) : n;
  }

  std::array<char, N> buf_{};
  std::size_t len_ = 0;
};

// The 512-byte text fields of the settings and the part header records.
using Text512 = FixedText<512>;

}  // namespace qm
