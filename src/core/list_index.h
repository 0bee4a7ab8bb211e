// The entries of a list, split once: the match decision walks the same three
// lists for every name of every part. The index is built once from the
// list's text (a copy of its own) and never changes afterwards, so every
// thread may read it at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

class ListIndex {
 public:
  ListIndex() = default;
  // Splits `list`; the index keeps its own copy of the text.
  explicit ListIndex(std::string_view list) { build(list); }
  // Not copied: its entries refer into its own text.
  ListIndex(const ListIndex&) = delete;
  ListIndex& operator=(const ListIndex&) = delete;

  // The entries of the list, in order (views into the index's own copy).
  const std::vector<std::string_view>& entries() const noexcept { return entries_; }

  // Those entries whose first byte, ASCII case ignored, is `first` (given
  // in lower case), in list order: the only ones that can equal a text
  // beginning with that byte.
  std::span<const std::string_view> entries_starting_with(char first) const;

 private:
  void build(std::string_view list);

  std::string text_;
  std::vector<std::string_view> entries_;
  std::vector<std::string_view> by_first_;         // entries grouped by lowered first byte, list order kept
  std::array<std::uint32_t, 257> bucket_start_{};  // where each first byte's group begins in by_first_
};

}  // namespace qm
