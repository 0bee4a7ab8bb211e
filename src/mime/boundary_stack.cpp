#include "mime/boundary_stack.h"

#include <algorithm>
#include <cstring>

#include "util/strings.h"

namespace qm {

namespace {

bool is_token_end(char c) { return c == ';' || c == ' ' || c == '\t' || c == '(' || c == '\r' || c == '\n'; }

// Position of the ';' that ends the parameter whose value starts at `i`
// (after its '='), stepping over a quoted value; value.size() when none.
std::size_t parameter_end(std::string_view value, std::size_t i) {
  bool quoted = false;
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      return i;
    }
  }
  return value.size();
}

BoundaryRead boundary_value(std::string_view raw) {
  std::string_view v = trim_trailing_blanks(trim_leading_blanks(raw));
  if (!v.empty() && v[0] == '"') {
    const std::size_t close = v.find('"', 1);
    // A quoted pair would need unescaping: such a boundary is not matched.
    if (close == std::string_view::npos || v.substr(1, close - 1).find('\\') != std::string_view::npos)
      return {BoundaryKind::unknown, {}};
    v = trim_trailing_blanks(v.substr(1, close - 1));
  }
  if (v.empty()) return {BoundaryKind::malformed, {}};
  if (v.size() > BoundaryStack::kMaxBoundary) return {BoundaryKind::unknown, {}};
  return {BoundaryKind::readable, v};
}

}  // namespace

BoundaryRead read_boundary(std::string_view value, bool complete) noexcept {
  std::size_t i = 0;
  while (i < value.size() && is_blank(value[i])) ++i;
  // No byte of "multipart/" ends a token: the type begins with it exactly
  // when the value does.
  if (!starts_with_nocase(value.substr(i), "multipart/")) return {};
  std::size_t type_end = i;
  while (type_end < value.size() && !is_token_end(value[type_end])) ++type_end;

  bool extended = false;  // a boundary* parameter, which is not read here
  i = value.find(';', type_end);
  while (i < value.size()) {
    ++i;  // the ';'
    const std::size_t eq = value.find_first_of("=;", i);
    if (eq == std::string_view::npos) break;
    if (value[eq] == ';') {
      i = eq;
      continue;
    }
    const std::string_view name = trim_trailing_blanks(trim_leading_blanks(value.substr(i, eq - i)));
    const std::size_t end = parameter_end(value, eq + 1);
    if (equals_nocase(name, "boundary")) {
      // A value cut off at the end of what was kept may be longer than it looks.
      if (end == value.size() && !complete) return {BoundaryKind::unknown, {}};
      return boundary_value(value.substr(eq + 1, end - eq - 1));
    }
    if (starts_with_nocase(name, "boundary*")) extended = true;
    i = end;
  }
  return {extended || !complete ? BoundaryKind::unknown : BoundaryKind::malformed, {}};
}

BoundaryKind BoundaryStack::kind_at(int index) const noexcept {
  if (index < 0 || index >= depth_) return BoundaryKind::none;
  if (index >= kMaxDepth) return BoundaryKind::unknown;
  return entries_[static_cast<std::size_t>(index)].kind;
}

void BoundaryStack::push(const BoundaryRead& read) noexcept {
  if (read.kind == BoundaryKind::none) return;
  if (depth_ < kMaxDepth) {
    Entry& e = entries_[static_cast<std::size_t>(depth_)];
    e.kind = read.kind;
    e.length = 0;
    if (read.kind == BoundaryKind::readable) {
      e.length = static_cast<std::uint8_t>(read.boundary.size());
      std::memcpy(e.text.data(), read.boundary.data(), read.boundary.size());
    }
  }
  if (depth_ < 1000000) ++depth_;  // deeper entries are only counted
}

BoundaryMatch BoundaryStack::match(std::string_view line, int limit) const noexcept {
  if (line.size() < 3 || line[0] != '-' || line[1] != '-') return {};
  std::string_view rest = line.substr(2);
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
  rest = trim_trailing_blanks(rest);
  const std::size_t n = rest.size();
  for (int i = std::min(std::min(limit, depth_), kMaxDepth) - 1; i >= 0; --i) {
    const Entry& e = entries_[static_cast<std::size_t>(i)];
    const std::size_t length = e.length;
    // The boundary alone, or followed by "--": one comparison of its bytes.
    if (e.kind != BoundaryKind::readable || (n != length && n != length + 2)) continue;
    if (std::memcmp(rest.data(), e.text.data(), length) != 0) continue;
    if (n == length) return {i, false};
    if (rest[length] == '-' && rest[length + 1] == '-') return {i, true};
  }
  return {};
}

bool BoundaryStack::any_readable_below(int limit) const noexcept {
  for (int i = std::min({limit, depth_, kMaxDepth}) - 1; i >= 0; --i)
    if (entries_[static_cast<std::size_t>(i)].kind == BoundaryKind::readable) return true;
  return false;
}

}  // namespace qm
