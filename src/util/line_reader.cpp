#include "util/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm {

LineReader::LineReader(int fd, std::size_t block_size)
    : fd_(fd), capacity_(block_size < 4 * kMaxPiece ? 4 * kMaxPiece : block_size), buf_(new char[capacity_]) {}

bool LineReader::fill() {
  if (eof_ || error_) return false;
  if (refill_hook_) refill_hook_(refill_context_);
  nul_known_ = false;
  cr_known_ = false;
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  for (;;) {
    ssize_t got = ::read(fd_, buf_.get() + end_, capacity_ - end_);
    if (got > 0) {
      if (tee_) tee_->copy(std::string_view(buf_.get() + end_, static_cast<std::size_t>(got)));
      end_ += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    error_ = true;
    return false;
  }
}

LineReader::Status LineReader::next(std::string_view& piece, std::size_t max) {
  if (max < 1) max = 1;
  if (max > kMaxPiece) max = kMaxPiece;
  for (;;) {
    std::size_t avail = end_ - start_;
    std::size_t look = avail < max ? avail : max;
    const char* begin = buf_.get() + start_;
    if (look > 0) {
      const void* lf = std::memchr(begin, '\n', look);
      if (lf || avail >= max) {
        std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) + 1 : max;
        if (split_cr_) n = cut_at_lone_cr(start_, n);
        piece = std::string_view(begin, n);
        start_ += n;
        return Status::piece;
      }
      if (split_cr_) {  // a lone CR among the bytes at hand ends the piece without reading more
        const std::size_t n = cut_at_lone_cr(start_, avail);
        if (n < avail) {
          piece = std::string_view(begin, n);
          start_ += n;
          return Status::piece;
        }
      }
    }
    if (!fill()) {
      if (error_) {
        piece = {};
        return Status::error;
      }
      if (end_ > start_) {  // the last piece, without a line feed
        std::size_t n = end_ - start_;
        if (split_cr_) n = cut_at_lone_cr(start_, n);
        piece = std::string_view(buf_.get() + start_, n);
        start_ += n;
        return Status::piece;
      }
      piece = {};
      return Status::end;
    }
  }
}

void LineReader::find_cr(std::size_t from) {
  const void* cr = std::memchr(buf_.get() + from, '\r', end_ - from);
  cr_ = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - buf_.get()) : end_;
  cr_from_ = from;
  cr_known_ = true;
}

// One search per block for a message without carriage returns; with CR LF
// line ends each search stops at the next line's CR.
std::size_t LineReader::cut_at_cr_found(std::size_t begin, std::size_t n) {
  const std::size_t last = begin + n - 1;
  if (!cr_known_ || begin < cr_from_ || cr_ < begin) find_cr(begin);
  while (cr_ < last && buf_[cr_ + 1] == '\n') find_cr(cr_ + 1);
  return cr_ < last ? cr_ - begin + 1 : n;
}

LineReader::Status LineReader::next(std::string_view& piece, std::string_view& text, std::size_t max) {
  Status st = next(piece, max);
  if (st != Status::piece) {
    text = {};
    return st;
  }
  const std::size_t begin = static_cast<std::size_t>(piece.data() - buf_.get());
  if (!nul_known_ || begin < nul_from_ || nul_ < begin) {  // unknown, or the cached NUL lies behind
    const void* nul = std::memchr(buf_.get() + begin, '\0', end_ - begin);
    nul_ = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf_.get()) : end_;
    nul_from_ = begin;
    nul_known_ = true;
  }
  text = nul_ - begin < piece.size() ? piece.substr(0, nul_ - begin) : piece;
  return st;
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
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0) return -1;
  return static_cast<long long>(pos) - static_cast<long long>(end_ - start_);
}

bool LineReader::seek(long long offset) {
  if (offset < 0 || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  start_ = end_ = 0;
  eof_ = false;
  nul_known_ = false;
  cr_known_ = false;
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
