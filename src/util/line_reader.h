// Reads a file descriptor in large blocks and hands out the same pieces that
// fgets into a buffer of max+1 bytes would: at most `max` bytes, up to and
// including the first line feed, with one difference: a piece cut at `max`
// bytes that would end with the CR of a CR LF ends before that CR, so a CR LF
// is never split. Pieces are byte strings: NUL bytes are part of them. One
// fixed buffer, no allocation per piece. On request a carriage return that no
// line feed follows ends a piece too, as mail readers take it for a line end.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace qm {

// Receives every block a LineReader reads, in order, as it is read: a copy
// of the input made on the way at the cost of one more write per block. It
// keeps its own errors; the reader goes on whatever becomes of the copy.
class ReadTee {
 public:
  virtual ~ReadTee() = default;
  virtual void copy(std::string_view block) = 0;
};

// Where a LineReader may read from instead of a descriptor: a stream of
// bytes made up on the way, with positions of its own.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `out`: how many (0 at the end), or -1 on an error.
  virtual long read(char* out, std::size_t n) = 0;
  // The position of the next byte read().
  virtual long long tell() const = 0;
  virtual bool seek(long long offset) = 0;
};

class LineReader {
 public:
  enum class Status { piece, end, error };

  static constexpr std::size_t kMaxPiece = 999;  // the pieces of a 1000-byte line buffer

  explicit LineReader(int fd, std::size_t block_size = 128 * 1024);
  // Reading `source` (not owned) instead; fd() is then -1.
  explicit LineReader(ByteSource& source, std::size_t block_size = 128 * 1024);

  // From now on a lone carriage return ends a piece like a line feed (the
  // bytes themselves are handed out unchanged).
  void split_at_lone_cr() {
    split_cr_ = true;
    cr_known_ = ready_ = false;
  }

  // Next piece of at most `max` bytes (1 <= max <= kMaxPiece). On `end` and
  // `error` the piece is empty; an error (not end of file) is sticky.
  Status next(std::string_view& piece, std::size_t max = kMaxPiece);

  // The same, and `text`: the piece up to its first NUL byte, which is how a
  // line is read for its meaning. Finding the NUL costs one scan per block
  // read, not one per piece. `max` as above.
  Status next(std::string_view& piece, std::string_view& text, std::size_t max = kMaxPiece) {
    // Most pieces are a line that ends inside the buffered bytes, with no
    // NUL and (mostly) no CR before its end as far as the cached positions
    // tell: handed out here without a call beyond the search for the end.
    const std::size_t avail = end_ - start_;
    const std::size_t look = avail < max ? avail : max;
    if (ready_ && max <= kMaxPiece && look > 0 && nul_ >= start_) {
      const std::size_t n = cr_ + 1 >= start_ + look ? lf_end(start_, look) : piece_end_past_cr(start_, look);
      if (n > 0) {
        piece = std::string_view(buf_.get() + start_, n);
        text = nul_ - start_ < n ? piece.substr(0, nul_ - start_) : piece;
        start_ += n;
        return Status::piece;
      }
    }
    return next_with_text(piece, text, max);
  }

  // How a caller tells, by a line's first bytes, the lines it need not see:
  // for each first byte, kSeeLine (the caller sees the line), kPassLine (it
  // need not), or a lower-case letter: it sees the line when the second
  // byte is that letter in either case, else it need not.
  static constexpr unsigned char kPassLine = 0;
  static constexpr unsigned char kSeeLine = 0xFF;
  using LineFilter = std::array<unsigned char, 256>;

  // Steps over the whole lines at the front of the buffered bytes that
  // `filter` says the caller need not see, each of which would have been
  // one piece: a line that ends with a LF within kMaxPiece bytes and holds
  // no CR but right before that LF. Stops before the first other line and
  // where the buffered bytes end; reads nothing. Returns the lines stepped
  // over (valid until the next read).
  std::string_view skip_lines(const LineFilter& filter);

  // The next run of unread bytes as they come, without cutting them into
  // pieces: what is buffered, or else one block read.
  Status next_block(std::string_view& block);

  // Offset of the next unread byte, for seekable descriptors; -1 on failure.
  long long tell() const;
  // Moves to an absolute offset, dropping what was buffered.
  bool seek(long long offset);
  // Reads exactly n bytes into out; false when they are not all there.
  bool read_exact(char* out, std::size_t n);

  // Called before buffered bytes move or are dropped to make room for the
  // next block: a caller that holds views into the buffer (a run of pieces
  // it has not written yet) uses it to let go of them in time.
  void on_refill(void (*hook)(void*), void* context) {
    refill_hook_ = hook;
    refill_context_ = context;
  }

  // From now on every block read from the descriptor also goes to `tee`
  // (not owned; null: none). Bytes read before are not given again.
  void tee_to(ReadTee* tee) { tee_ = tee; }

  int fd() const { return fd_; }

 private:
  bool fill();  // reads more after the unread bytes; false at end of file or error
  // The length of the piece in the `look` bytes from `begin` when a line end
  // stands among them, else 0: a LF, or (when asked for) a CR followed by a
  // byte that is not a LF; a CR followed by a LF ends with the LF. A CR as
  // the last of the bytes decides nothing, its next byte being unknown.
  std::size_t piece_end(std::size_t begin, std::size_t look) {
    if (!split_cr_ || no_cr_in(begin, look)) return lf_end(begin, look);
    return piece_end_cr(buf_.get() + begin, look);
  }
  std::size_t lf_end(std::size_t begin, std::size_t look) const {
    const char* p = buf_.get() + begin;
    const void* lf = std::memchr(p, '\n', look);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : 0;
  }
  // piece_end once the cached CR is known to stand before the last byte or behind `begin`.
  std::size_t piece_end_past_cr(std::size_t begin, std::size_t look);
  // Whether no CR stands before the last of the `look` bytes from `begin`,
  // as far as the cached position tells; looks the next CR up once a block
  // unless CRs come on every line.
  bool no_cr_in(std::size_t begin, std::size_t look) {
    if (!cr_known_ || (cr_ < begin && !cr_dense_)) find_cr(begin, look);
    return cr_ + 1 >= begin + look;
  }
  static std::size_t piece_end_cr(const char* p, std::size_t look);
  void find_cr(std::size_t from, std::size_t look);
  Status next_with_text(std::string_view& piece, std::string_view& text, std::size_t max);

  int fd_;
  ByteSource* source_ = nullptr;
  std::size_t capacity_;
  std::unique_ptr<char[]> buf_;
  std::size_t start_ = 0;  // first unread byte
  std::size_t end_ = 0;    // one past the last buffered byte
  // The first NUL and the first CR at or after a position already passed
  // (since the last refill), or end_ when there is none; a position behind
  // start_ is looked up again when needed. Without CR splitting the CR
  // position is kept beyond any piece.
  std::size_t nul_ = 0;
  bool nul_known_ = false;
  std::size_t cr_ = 0;
  bool cr_known_ = false;
  bool ready_ = false;          // both positions known, for the inline path
  bool cr_dense_ = false;       // a CR was found in the very piece it was looked up for: no more look-ups this block
  bool nul_per_piece_ = false;  // lines have been stepped over: a NUL is looked for in the piece only
  bool split_cr_ = false;
  void (*refill_hook_)(void*) = nullptr;
  void* refill_context_ = nullptr;
  ReadTee* tee_ = nullptr;
  bool eof_ = false;
  bool error_ = false;
};

}  // namespace qm
