// PLACEHOLDER: replaced by the parameter encoder.
#include "mime/param_encoder.h"

namespace qm {
int encode_name_param(const NameParam&, std::string_view, Text512&) noexcept { return 1; }
}  // namespace qm
