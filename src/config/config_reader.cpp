// The configuration file reader: key and value lines that set the directives
// of the settings record, read once before any message.
#include "config/config_reader.h"

#include <unistd.h>

#include <cstdio>

#include "util/strings.h"

namespace qm {

namespace {

// Lines are read in pieces of at most this many bytes (a 512-byte line
// buffer); the rest of a longer physical line is a line of its own.
constexpr std::size_t kMaxPiece = 511;

// One known key and the field it sets; exactly one member pointer is set.
struct Directive {
  const char* name;
  YesNo Settings::*yes_no;
  Text512 Settings::*text;
  HeapText Settings::*heap;  // heap texts and lists: each line appends
  LogFormat Settings::*log_format;
};

constexpr Directive switch_key(const char* name, YesNo Settings::*field) {
  return {name, field, nullptr, nullptr, nullptr};
}
constexpr Directive text_key(const char* name, Text512 Settings::*field) {
  return {name, nullptr, field, nullptr, nullptr};
}
constexpr Directive heap_key(const char* name, HeapText Settings::*field) {
  return {name, nullptr, nullptr, field, nullptr};
}
constexpr Directive format_key(const char* name, LogFormat Settings::*field) {
  return {name, nullptr, nullptr, nullptr, field};
}

// In the order in which keys are tried.
constexpr Directive kDirectives[] = {
    switch_key("delete_exe", &Settings::delete_exe),
    switch_key("kill_exe", &Settings::kill_exe),
    switch_key("search_zip", &Settings::search_zip),
    switch_key("pass_contentid", &Settings::pass_contentid),
    switch_key("full_rename", &Settings::full_rename),
    switch_key("use_syslog", &Settings::use_syslog),
    text_key("generic_name", &Settings::generic_name),
    text_key("new_extension", &Settings::new_extension),
    text_key("new_mime_type", &Settings::new_mime_type),
    text_key("subj_banned", &Settings::subj_banned),
    text_key("subj_exec", &Settings::subj_exec),
    text_key("subj_deleted", &Settings::subj_deleted),
    text_key("subj_renamed", &Settings::subj_renamed),
    text_key("add_subject", &Settings::add_subject),
    text_key("htmlwarn_pos", &Settings::htmlwarn_pos),
    text_key("quarantine_dir", &Settings::quarantine_dir),
    format_key("log_format", &Settings::log_format),
    heap_key("warning_text", &Settings::warning_text),
    heap_key("warning_html", &Settings::warning_html),
    heap_key("add_header", &Settings::add_header),
    heap_key("banned_files", &Settings::banned_files),
    heap_key("badlist", &Settings::badlist),
    heap_key("goodlist", &Settings::goodlist),
};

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
  const YesNo yes_no = parse_yes_no(value);
  for (const Directive& d : kDirectives) {
    if (!equals_nocase(key, d.name)) continue;
    if (d.yes_no) {
      if (yes_no == YesNo::undefined) return false;
      settings.*d.yes_no = yes_no;
    } else if (d.text) {
      (settings.*d.text).assign(value);
    } else if (d.log_format) {
      const std::optional<LogFormat> format = parse_log_format(value);
      if (!format) return false;
      settings.*d.log_format = *format;
    } else {
      append_text(settings.*d.heap, value, "\n");
    }
    return true;
  }
  return false;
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

std::optional<LogFormat> parse_log_format(std::string_view value) noexcept {
  // Blanks before the line end are part of a value; here they mean nothing.
  value = trim_trailing_blanks(value);
  for (LogFormat format : {LogFormat::keyvalue, LogFormat::json})
    if (equals_nocase(value, log_format_name(format))) return format;
  return std::nullopt;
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
      std::fprintf(stderr, "Configuration file syntax error, line %lld: %.*s\n", line_number,
                   static_cast<int>(line.size()), line.data());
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
  s.current_action = s.filter_action;
  if (::access(s.config_file, F_OK) != 0) {
    std::fprintf(stderr, "%s%s\n", "Warning: using defaults in absence of ", s.config_file);
  } else if (!read_config_file(s)) {
    return false;
  }
  apply_defaults(s);
  return true;
}

}  // namespace qm
