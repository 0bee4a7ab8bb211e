// The configuration file reader: key and value lines that set the directives
// of the settings record, read once before any message.
#include "config/config_reader.h"

#include <unistd.h>

#include <cstdio>

#include "core/directive_table.h"
#include "util/strings.h"

namespace qm {

namespace {

// Lines are read in pieces of at most this many bytes (a 512-byte line
// buffer); the rest of a longer physical line is a line of its own.
constexpr std::size_t kMaxPiece = 511;

enum class ReadStatus { piece, end, error };

// Reads up to kMaxPiece bytes, through the first line feed, into `buf`;
// `len` is the number of bytes read (NUL bytes included). A last line
// without its line feed is a piece; end of file with nothing read is `end`.
ReadStatus read_piece(std::FILE* file, char (&buf)[kMaxPiece + 1], std::size_t& len) {
  len = 0;
  while (len < kMaxPiece) {
    int c = std::getc(file);
    if (c == EOF) break;
    buf[len++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buf[len] = '\0';
  if (std::ferror(file)) return ReadStatus::error;
  return len > 0 ? ReadStatus::piece : ReadStatus::end;
}

constexpr bool is_key_separator(char c) noexcept { return c == '\t' || c == ' ' || c == '='; }
constexpr bool is_line_end(char c) noexcept { return c == '\r' || c == '\n'; }

// Splits "key<separator>value": the key runs up to a tab, space or "=", the
// separator is any run of those, and the value runs up to the line end.
// Each of the three must be at least one byte long.
bool split_directive(std::string_view line, std::string_view& key, std::string_view& value) noexcept {
  std::size_t i = 0, n = line.size();
  while (i < n && !is_key_separator(line[i])) ++i;
  if (i == 0 || i == n) return false;
  key = line.substr(0, i);
  while (i < n && is_key_separator(line[i])) ++i;
  std::size_t start = i;
  while (i < n && !is_line_end(line[i])) ++i;
  if (i == start) return false;
  value = line.substr(start, i - start);
  return true;
}

// Stores one directive; false when the key is unknown or a switch gets a
// value that is neither yes nor no.
bool apply_directive(Settings& settings, std::string_view key, std::string_view value) {
  const Directive* d = find_directive(key);
  if (!d) return false;
  switch (d->kind) {
    case DirectiveKind::yes_no: {
      const YesNo yes_no = parse_yes_no(value);
      if (yes_no == YesNo::undefined) return false;
      settings.*d->yes_no = yes_no;
      break;
    }
    case DirectiveKind::text: (settings.*d->text).assign(value); break;
    case DirectiveKind::choice: return d->read_choice(settings, value);
    case DirectiveKind::lines:
    case DirectiveKind::list: append_text(settings.*d->heap, value, "\n"); break;
  }
  return true;
}

// True when nothing follows in the file.
bool at_end_of_file(std::FILE* file) {
  const int c = std::getc(file);
  if (c == EOF) return true;
  std::ungetc(c, file);
  return false;
}

// Comments and blank lines are skipped. So is the last line of the file
// when it holds blanks only and no line end: trimming leaves it empty. A
// piece of blanks cut from the front of a longer line is not that line; it
// is parsed like any other piece.
bool is_skipped_line(std::string_view line, std::string_view piece, std::FILE* file) {
  if (line.empty()) return piece.find('\0') == std::string_view::npos && at_end_of_file(file);
  return line[0] == '#' || is_line_end(line[0]);
}

}  // namespace

YesNo parse_yes_no(std::string_view value) noexcept {
  if (starts_with_nocase(value, "yes") || (!value.empty() && value[0] == '1')) return YesNo::yes;
  if (starts_with_nocase(value, "no") || (!value.empty() && value[0] == '0')) return YesNo::no;
  return YesNo::undefined;
}

bool read_config_file(Settings& settings) {
  if (!settings.config_file) {
    std::fputs("Configuration file: undefined\n", stderr);
    return false;
  }
  std::FILE* file = std::fopen(settings.config_file, "r");
  if (!file) {
    std::perror(settings.config_file);
    return false;
  }

  char buf[kMaxPiece + 1];
  std::size_t len = 0;
  long long line_number = 0;
  bool ok = true;
  for (;;) {
    const ReadStatus status = read_piece(file, buf, len);
    if (status == ReadStatus::end) break;
    if (status == ReadStatus::error) {
      // A file that opens but cannot be read (a directory, an I/O error)
      // must not pass for an empty configuration.
      std::perror(settings.config_file);
      ok = false;
      break;
    }
    ++line_number;
    const std::string_view piece(buf, len);
    // Trailing blanks only go where they end the piece: before a line end
    // they stay part of the value.
    const std::string_view line = trim_trailing_blanks(trim_leading_blanks(up_to_nul(piece)));
    if (is_skipped_line(line, piece, file)) continue;

    std::string_view key, value;
    if (!split_directive(line, key, value) || !apply_directive(settings, key, value)) {
      std::fprintf(stderr, "Configuration file syntax error, line %lld: %.*s\n", line_number, static_cast<int>(line.size()),
                   line.data());
      ok = false;
      break;
    }
  }
  std::fclose(file);
  return ok;
}

bool choose_filter_mode(Settings& settings, FilterMode mode) {
  if (settings.filter_mode != FilterMode::undefined) {
    std::fputs("You cannot specify multiple filter modes\n", stderr);
    return false;
  }
  settings.filter_mode = mode;
  return true;
}

bool choose_filter_action(Settings& settings, FilterAction action) {
  if (settings.filter_action != FilterAction::undefined) {
    std::fputs("You cannot specify multiple filter actions\n", stderr);
    return false;
  }
  settings.filter_action = action;
  return true;
}

bool complete_settings(Settings& s) {
  if (!s.config_file) s.config_file = kDefaultConfigPath;
  if (s.filter_mode == FilterMode::undefined) s.filter_mode = FilterMode::badlist;
  if (s.filter_action == FilterAction::undefined) s.filter_action = FilterAction::rename;
  if (::access(s.config_file, F_OK) != 0) {
    std::fprintf(stderr, "%s%s\n", "Warning: using defaults in absence of ", s.config_file);
  } else if (!read_config_file(s)) {
    return false;
  }
  apply_defaults(s);
  return true;
}

}  // namespace qm
