// Encoded-word decoding of any parameter value: never longer than its input.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "mime/encoded_words.h"
#include "util/strings.h"

// Decodes one value, cut at its first NUL and at 511 bytes, and checks the length and encoding
// letter left behind on success and on failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = qm::up_to_nul({reinterpret_cast<const char*>(data), size < 511 ? size : 511});
  std::vector<char> out(text.size() + 1);
  qm::NameParam slot;
  // Larger than any length the text can have, so a decoder that leaves `len` unset fails the first
  // check.
  std::size_t len = 12345;
  const bool decoded = qm::decode_encoded_words(text, slot, out.data(), len);
  qmfuzz::check(len <= text.size(), "decoded text not longer than its input");
  if (!decoded) qmfuzz::check(len == 0, "failure empties the text");
  qmfuzz::check(slot.encoding == 0 || slot.encoding == 'Q' || slot.encoding == 'B', "encoding letter");
  return 0;
}
