// PLACEHOLDER: replaced by the encoded-word decoder.
#include "mime/encoded_words.h"

namespace qm {
int decode_encoded_words(std::string_view, NameParam&, char*, std::size_t& out_len) noexcept {
  out_len = 0;
  return 1;
}
}  // namespace qm
