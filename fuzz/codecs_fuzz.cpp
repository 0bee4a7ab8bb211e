// Escape and base64 decoding of any text, and the base64 round trip.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "util/codecs.h"

// Treats the same input first as encoded text for both decoders, then as raw bytes for the base64
// round trip. Each output buffer is sized from the input before the call, and a property that
// fails aborts the process through qmfuzz::check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<char> out(size + 1);
  for (char escape : {'%', '='}) {
    std::size_t n = qm::decode_escapes(text, escape, escape == '=', out.data());
    qmfuzz::check(n <= size, "escape decoding never longer");
    std::vector<char> in_place(text.begin(), text.end());
    // Source and destination are one buffer here, so a decoder that wrote past its reading
    // position would spoil unread input and differ from the result in `out`.
    std::size_t m = qm::decode_escapes({in_place.data(), in_place.size()}, escape, escape == '=', in_place.data());
    qmfuzz::check(m == n && (n == 0 || std::memcmp(in_place.data(), out.data(), n) == 0), "in place gives the same");
  }
  // For 10 bytes of text the buffer holds 9 bytes, while the check below allows a result of 6.
  std::vector<std::uint8_t> bytes(size / 4 * 3 + 3);
  std::size_t n = qm::base64_decode(text, bytes.data());
  qmfuzz::check(n <= size / 4 * 3, "base64 decoding within three quarters");

  std::vector<char> encoded(qm::base64_encoded_size(size) + 1);
  qm::base64_encode(data, size, encoded.data());
  qmfuzz::check(std::strlen(encoded.data()) == qm::base64_encoded_size(size), "encoded length");
  std::vector<std::uint8_t> back(size + 3);
  std::size_t k = qm::base64_decode({encoded.data(), qm::base64_encoded_size(size)}, back.data());
  qmfuzz::check(k == size && (size == 0 || std::memcmp(back.data(), data, size) == 0), "round trip");
  return 0;
}
