#include "util/line_reader.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {

LineReader::LineReader(int fd, std::size_t block_size)
    : fd_(fd), capacity_(block_size < 4 * kMaxPiece ? 4 * kMaxPiece : block_size), buf_(new char[capacity_]) {}

LineReader::LineReader(ByteSource& source, std::size_t block_size) : LineReader(-1, block_size) { source_ = &source; }

bool LineReader::fill() {
  if (eof_ || error_) return false;
  if (refill_hook_) refill_hook_(refill_context_);
  nul_known_ = false;
  cr_known_ = false;
  ready_ = false;
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  for (;;) {
    const ssize_t got =
        source_ ? source_->read(buf_.get() + end_, capacity_ - end_) : ::read(fd_, buf_.get() + end_, capacity_ - end_);
    if (got > 0) {
      if (tee_) tee_->copy(std::string_view(buf_.get() + end_, static_cast<std::size_t>(got)));
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (!source_ && errno == EINTR) continue;
    error_ = true;
    return false;
  }
}

LineReader::Status LineReader::next(std::string_view& piece, std::size_t max) {
  if (max < 1) max = 1;
  if (max > kMaxPiece) max = kMaxPiece;
  for (;;) {
    const std::size_t avail = end_ - start_;
    if (avail > 0) {
      const std::size_t look = avail < max ? avail : max;
      std::size_t n = piece_end(start_, look);
      if (n == 0 && avail >= max) {
        // A cut at `max` bytes never falls between a CR and its LF: the CR
        // goes with the LF into the next piece. With the CR the last byte
        // buffered, what follows it is read first.
        if (max > 1 && buf_[start_ + max - 1] == '\r') {
          if (avail > max) n = buf_[start_ + max] == '\n' ? max - 1 : max;
        } else {
          n = max;
        }
      }
      if (n > 0) {
        piece = std::string_view(buf_.get() + start_, n);
        start_ += n;
        return Status::piece;
      }
    }
    if (!fill()) {
      if (error_) {
        piece = {};
        return Status::error;
      }
      if (end_ > start_) {  // the last piece, without a line end: its bytes were all looked at above
        piece = std::string_view(buf_.get() + start_, end_ - start_);
        start_ = end_;
        return Status::piece;
      }
      piece = {};
      return Status::end;
    }
  }
}

void LineReader::find_cr(std::size_t from, std::size_t look) {
  const void* cr = std::memchr(buf_.get() + from, '\r', end_ - from);
  cr_ = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buf_.get()) : end_;
  cr_known_ = true;
  cr_dense_ = cr_ < from + look;
}

namespace {

// Offset of the first LF or CR among the n bytes at p, or n.
std::size_t find_lf_or_cr(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (n >= 16) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const auto mask = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))));
    };
    for (; i + 16 <= n; i += 16) {
      if (const unsigned m = mask(i)) return i + static_cast<std::size_t>(std::countr_zero(m));
    }
    if (i == n) return n;
    // The last bytes in one load that ends at the end: the bits of the
    // bytes already looked at are shifted out.
    const unsigned m = mask(n - 16) >> (16 - (n - i));
    return m ? i + static_cast<std::size_t>(std::countr_zero(m)) : n;
  }
#endif
  while (i < n && p[i] != '\n' && p[i] != '\r') ++i;
  return i;
}

}  // namespace

std::size_t LineReader::piece_end_cr(const char* p, std::size_t look) {
  const std::size_t at = find_lf_or_cr(p, look);
  if (at == look) return 0;
  if (p[at] == '\n') return at + 1;
  if (at + 1 == look) return 0;  // a CR whose next byte is not at hand
  return p[at + 1] == '\n' ? at + 2 : at + 1;
}

std::size_t LineReader::piece_end_past_cr(std::size_t begin, std::size_t look) {
  if (cr_ < begin && !cr_dense_) {
    find_cr(begin, look);
    if (cr_ + 1 >= begin + look) return lf_end(begin, look);
  }
  return piece_end_cr(buf_.get() + begin, look);
}

LineReader::Status LineReader::next_with_text(std::string_view& piece, std::string_view& text, std::size_t max) {
  Status st = next(piece, max);
  if (st != Status::piece) {
    text = {};
    return st;
  }
  const std::size_t begin = static_cast<std::size_t>(piece.data() - buf_.get());
  if (!nul_known_ || nul_ < begin) {  // unknown, or the cached NUL lies behind
    if (nul_per_piece_) {
      // Lines are stepped over: most of the block is never handed out, so
      // only the piece is looked at; what follows it stays unknown.
      const void* nul = std::memchr(piece.data(), '\0', piece.size());
      if (nul == nullptr) {
        nul_known_ = false;
        ready_ = false;
        text = piece;
        return st;
      }
      nul_ = static_cast<std::size_t>(static_cast<const char*>(nul) - buf_.get());
    } else {
      const void* nul = std::memchr(buf_.get() + begin, '\0', end_ - begin);
      nul_ = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf_.get()) : end_;
    }
    nul_known_ = true;
  }
  if (!split_cr_) {
    cr_ = static_cast<std::size_t>(-1) / 2;
    cr_known_ = true;
  }
  ready_ = cr_known_;
  text = nul_ - begin < piece.size() ? piece.substr(0, nul_ - begin) : piece;
  return st;
}

namespace {

// The line feeds and carriage returns among the 64 bytes at p, as bits.
struct LineEnds {
  std::uint64_t lf = 0;
  std::uint64_t cr = 0;
};

LineEnds line_ends(const char* p) {
  LineEnds m;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  const auto bits = [](__m128i v, __m128i c) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c))));
  };
  m.lf = bits(v0, lf) | bits(v1, lf) << 16 | bits(v2, lf) << 32 | bits(v3, lf) << 48;
  // CRs are rare in most text: one test tells there are none.
  const __m128i any_cr = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, cr), _mm_cmpeq_epi8(v1, cr)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v2, cr), _mm_cmpeq_epi8(v3, cr)));
  if (_mm_movemask_epi8(any_cr) != 0) m.cr = bits(v0, cr) | bits(v1, cr) << 16 | bits(v2, cr) << 32 | bits(v3, cr) << 48;
#else
  for (int i = 0; i < 64; ++i) {
    m.lf |= static_cast<std::uint64_t>(p[i] == '\n') << i;
    m.cr |= static_cast<std::uint64_t>(p[i] == '\r') << i;
  }
#endif
  return m;
}

}  // namespace

std::string_view LineReader::skip_lines(const LineFilter& filter) {
  const char* const base = buf_.get();
  // Whether the caller need not see the line at `at` (false when its first
  // bytes are not all buffered).
  const auto passes = [&](std::size_t at) {
    const unsigned char rule = filter[static_cast<unsigned char>(base[at])];
    if (rule == kPassLine) return true;
    if (rule == kSeeLine || at + 1 >= end_) return false;
    return (static_cast<unsigned char>(base[at + 1]) | 0x20) != rule;
  };
  const std::size_t first = start_;
  std::size_t line = start_;  // the line being looked at, passed so far
  if (line >= end_ || !passes(line)) return {};
  std::uint64_t carry = 0;  // a CR was the last byte of the previous 64
  bool going = true;
  for (std::size_t at = line; going && at + 64 <= end_; at += 64) {
    auto [lf, cr] = line_ends(base + at);
    // A byte behind a CR that is not its LF: the CR ends a piece of its own.
    std::uint64_t lone = ((cr << 1) | carry) & ~lf;
    carry = cr >> 63;
    for (; lf != 0; lf &= lf - 1) {
      const int bit = std::countr_zero(lf);
      const std::size_t next = at + static_cast<std::size_t>(bit) + 1;
      if (next - line > kMaxPiece) break;
      if (lone != 0) {
        const std::uint64_t upto = (std::uint64_t{2} << bit) - 1;  // the bits up to this LF
        if ((lone & upto) != 0) break;
        lone &= ~upto;
      }
      line = next;
      if (line >= end_ || !passes(line)) break;
    }
    going = lf == 0 && lone == 0 && at + 64 - line < kMaxPiece;
  }
  start_ = line;
  if (line > first) nul_per_piece_ = true;
  return {base + first, line - first};
}

LineReader::Status LineReader::next_block(std::string_view& block) {
  if (start_ == end_) {
    start_ = end_ = 0;
    if (!fill()) {
      block = {};
      return error_ ? Status::error : Status::end;
    }
  }
  block = std::string_view(buf_.get() + start_, end_ - start_);
  start_ = end_;
  return Status::piece;
}

long long LineReader::tell() const {
  const long long pos = source_ ? source_->tell() : static_cast<long long>(::lseek(fd_, 0, SEEK_CUR));
  if (pos < 0) return -1;
  return pos - static_cast<long long>(end_ - start_);
}

bool LineReader::seek(long long offset) {
  if (offset < 0) return false;
  if (source_ ? !source_->seek(offset) : ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  start_ = end_ = 0;
  eof_ = false;
  nul_known_ = false;
  cr_known_ = false;
  ready_ = false;
  return true;
}

bool LineReader::read_exact(char* out, std::size_t n) {
  while (n > 0) {
    if (start_ == end_ && !fill()) return false;
    std::size_t take = end_ - start_ < n ? end_ - start_ : n;
    std::memcpy(out, buf_.get() + start_, take);
    start_ += take;
    out += take;
    n -= take;
  }
  return true;
}

}  // namespace qm
