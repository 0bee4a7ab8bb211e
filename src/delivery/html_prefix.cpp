// The HTML warning goes right behind the opening tags named in htmlwarn_pos
// (by default the html tag, then the body tag), so that it lands inside the
// document's body. The tags are looked for in list order, each from where
// the previous one ended, in chunks of at most 511 bytes; a tag counts only
// when its ">" stands in the same chunk. The search ends at the first tag
// not found, at a chunk that begins a new part header ("Content-Type:"), or
// at the end of the spool. The body up to the insertion point is then read
// again in one piece and written out.
#include "delivery/html_prefix.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>

#include "util/strings.h"

namespace qm {

namespace {

constexpr std::size_t kChunk = 511;  // the pieces of a 512-byte buffer

// The next entry of the tag list at or after `cursor`, which moves behind
// it; empty when the list has no more entries.
std::string_view next_tag(std::string_view list, std::size_t& cursor) {
  while (cursor < list.size() && is_list_separator(list[cursor])) ++cursor;
  std::size_t start = cursor;
  while (cursor < list.size() && !is_list_separator(list[cursor])) ++cursor;
  return list.substr(start, cursor - start);
}

// "<" and the tag name: the start of an opening tag.
using TagPattern = FixedText<kChunk + 3>;

TagPattern tag_pattern(std::string_view tag) {
  TagPattern pattern("<");
  pattern.append(tag);
  return pattern;
}

// Where the search ends: behind the ">" of the last tag found, or `start`.
// -1 when the spool cannot be read or repositioned.
long long find_insertion_point(LineReader& spool, std::string_view tags, long long start) {
  long long insertion = start;
  long long chunk_start = start;
  std::size_t cursor = 0;
  std::string_view tag = next_tag(tags, cursor);
  TagPattern pattern = tag_pattern(tag);
  while (!tag.empty()) {
    std::string_view chunk;
    LineReader::Status st = spool.next(chunk, kChunk);
    if (st == LineReader::Status::error) return -1;
    if (st == LineReader::Status::end) break;
    // The chunk is read for its meaning up to its first NUL, but positions
    // count every byte.
    std::string_view text = up_to_nul(chunk);
    long long next_chunk = chunk_start + static_cast<long long>(chunk.size());
    std::size_t open = find_nocase(text, pattern.view());
    std::size_t close = open == std::string_view::npos ? open : text.find('>', open);
    if (close != std::string_view::npos) {
      insertion = chunk_start + static_cast<long long>(close) + 1;
      // The rest of the chunk is searched again for the next tag.
      if (!spool.seek(insertion)) return -1;
      next_chunk = insertion;
      tag = next_tag(tags, cursor);
      pattern = tag_pattern(tag);
    }
    if (starts_with_nocase(text, "Content-Type:")) break;
    chunk_start = next_chunk;
  }
  return insertion;
}

}  // namespace

bool copy_html_prefix(LineReader& spool, Writer& out, const Settings& settings) {
  long long start = spool.tell();
  if (start < 0) return false;
  long long insertion = find_insertion_point(spool, settings.htmlwarn_pos.view(), start);
  if (insertion < 0 || !spool.seek(start)) return false;
  if (insertion <= start) return true;

  const auto length = static_cast<std::size_t>(insertion - start);
  std::unique_ptr<char[]> prefix(new (std::nothrow) char[length]);
  if (!prefix || !spool.read_exact(prefix.get(), length)) return false;
  // Every byte of the prefix, NULs included: the spool is now behind it.
  return out.write(std::string_view(prefix.get(), length));
}

}  // namespace qm
