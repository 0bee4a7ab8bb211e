// The entries of a list, split once: the match decision walks the same three
// lists for every name of every part. The index keeps its own copy of the
// text it was built from and is rebuilt only when the list's text differs,
// so it can never answer for a list that has changed.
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
  // A copy starts empty: its entries would refer into the other's text.
  ListIndex(const ListIndex&) {}
  ListIndex& operator=(const ListIndex&) {
    clear();
    return *this;
  }

  // The entries of `list`, in order (views into the index's own copy).
  const std::vector<std::string_view>& entries(std::string_view list) {
    if (built_ && list.size() == text_.size() && list == text_) return entries_;
    return rebuild(list);
  }

  // Those entries of `list` whose first byte, ASCII case ignored, is
  // `first` (given in lower case), in list order: the only ones that can
  // equal a text beginning with that byte.
  std::span<const std::string_view> entries_starting_with(std::string_view list, char first);

 private:
  // Splits `list` anew.
  const std::vector<std::string_view>& rebuild(std::string_view list);

  void clear() {
    built_ = false;
    text_.clear();
    entries_.clear();
    by_first_.clear();
  }

  bool built_ = false;
  std::string text_;
  std::vector<std::string_view> entries_;
  std::vector<std::string_view> by_first_;       // entries grouped by lowered first byte, list order kept
  std::array<std::uint32_t, 257> bucket_start_{};  // where each first byte's group begins in by_first_
};

// The indexes of the three lists of the policy.
struct PolicyLists {
  ListIndex banned_files;
  ListIndex badlist;
  ListIndex goodlist;
};

}  // namespace qm
