// Deflate decompression through zlib, the output grown by doubling up to the
// caller's limit.
#include "archive/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace qm {
namespace {

// One zlib inflate stream over an input held whole: each step feeds what the
// stream has used up and inflates into the room it is given.
class Inflater {
 public:
  explicit Inflater(ByteSpan in) noexcept : in_(in) {}
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (open_) inflateEnd(&z_);
  }

  bool open(DeflateWrapper wrapper) noexcept {
    open_ = inflateInit2(&z_, wrapper == DeflateWrapper::gzip ? 16 + MAX_WBITS : -MAX_WBITS) == Z_OK;
    return open_;
  }

  enum class Step : std::uint8_t { more, end, broken };

  // Inflates into `room` bytes at `out`; `got` tells how many it wrote.
  // `broken` also when the input ends before the stream does.
  Step step(std::uint8_t* out, std::size_t room, std::size_t& got) noexcept {
    if (z_.avail_in == 0 && fed_ < in_.size()) {
      const std::size_t chunk = std::min<std::size_t>(in_.size() - fed_, std::numeric_limits<uInt>::max());
      z_.next_in = const_cast<Bytef*>(in_.data() + fed_);
      z_.avail_in = static_cast<uInt>(chunk);
      fed_ += chunk;
    }
    room = std::min<std::size_t>(room, std::numeric_limits<uInt>::max());
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    got = room - z_.avail_out;
    if (rc == Z_STREAM_END) return Step::end;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Step::broken;
    if (z_.avail_in == 0 && fed_ >= in_.size() && z_.avail_out != 0) return Step::broken;  // cut short
    return Step::more;
  }

 private:
  ByteSpan in_;
  z_stream z_{};
  std::size_t fed_ = 0;
  bool open_ = false;
};

}  // namespace

ExtractStatus inflate_bytes(ByteSpan in, DeflateWrapper wrapper, std::size_t limit, std::vector<std::uint8_t>& out) {
  out.clear();
  Inflater z(in);
  if (!z.open(wrapper)) return ExtractStatus::broken;
  out.resize(std::min<std::size_t>(limit, std::max<std::size_t>(in.size() * 2, 4096)));
  std::size_t produced = 0;
  ExtractStatus status = ExtractStatus::ok;
  for (;;) {
    if (produced == out.size()) {
      if (out.size() >= limit) {
        status = ExtractStatus::limit;
        break;
      }
      out.resize(std::min(limit, out.size() * 2));
    }
    std::size_t got = 0;
    const Inflater::Step st = z.step(out.data() + produced, out.size() - produced, got);
    produced += got;
    if (st != Inflater::Step::more) {
      status = st == Inflater::Step::end ? ExtractStatus::ok : ExtractStatus::broken;
      break;
    }
  }
  out.resize(produced);
  return status;
}

ExtractStatus inflate_pieces(ByteSpan in, DeflateWrapper wrapper, std::size_t limit, const ByteSink& take,
                             std::size_t& produced) {
  produced = 0;
  Inflater z(in);
  if (!z.open(wrapper)) return ExtractStatus::broken;
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  const auto piece = std::make_unique_for_overwrite<std::uint8_t[]>(kPiece);
  for (;;) {
    if (produced >= limit) return ExtractStatus::limit;
    std::size_t got = 0;
    const Inflater::Step st = z.step(piece.get(), std::min(kPiece, limit - produced), got);
    produced += got;
    if (got > 0) take({piece.get(), got});
    if (st != Inflater::Step::more) return st == Inflater::Step::end ? ExtractStatus::ok : ExtractStatus::broken;
  }
}

}  // namespace qm
