/*
 * Copies a list's text, splits it into views of that copy and groups them by lowered first byte,
 * so that a lookup is a slice of one array.
 */
#include "core/list_index.h"

#include "util/strings.h"

namespace qm {

namespace {

// The entry must not be empty. The unsigned cast keeps bytes above 127 from giving negative
// indexes.
unsigned char first_key(std::string_view entry) { return static_cast<unsigned char>(ascii_lower(entry[0])); }

}  // namespace

void ListIndex::build(std::string_view list) {
  text_.assign(list);
  entries_.clear();
  for_each_list_entry(text_, [this](std::string_view entry) {
    entries_.push_back(entry);
    return true;
  });
  // Group by first byte with a counting sort, which keeps list order.
  std::array<std::uint32_t, 257> counts{};
  // Counting one slot higher turns the sums into starts: with two entries under "a" and one under
  // "b", "a" starts at 0 and "b" at 2.
  for (std::string_view e : entries_) ++counts[first_key(e) + 1u];
  for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];
  // Saved before the placing loop advances counts.
  bucket_start_ = counts;
  by_first_.assign(entries_.size(), std::string_view());
  for (std::string_view e : entries_) by_first_[counts[first_key(e)]++] = e;
}

std::span<const std::string_view> ListIndex::entries_starting_with(char first) const {
  const auto key = static_cast<unsigned char>(first);
  return std::span<const std::string_view>(by_first_).subspan(bucket_start_[key],
                                                              bucket_start_[key + 1u] - bucket_start_[key]);
}

}  // namespace qm
