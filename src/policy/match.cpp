// The match decision: whether an attachment falls under the filter policy.
// The filter mode, the banned file names and the extension lists decide,
// and a list entry may choose the action for this one attachment. The lists
// are only read; they are split into entries once per configuration (the Policy).
#include "policy/match.h"

#include <array>
#include <cstdint>
#include <optional>

#include "mime/charset_convert.h"
#include "mime/encoded_words.h"
#include "policy/entry_name.h"
#include "policy/rename.h"
#include "util/strings.h"

namespace qm {

namespace {

// The action an entry's letter chooses; none for any other byte.
std::optional<FilterAction> action_for_letter(char letter) {
  switch (letter) {
    case 'R':
    case 'r': return FilterAction::rename;
    case 'D':
    case 'd': return FilterAction::delete_;
    case 'K':
    case 'k': return FilterAction::kill;
    default: return std::nullopt;
  }
}

// The letter directly after the slash at `slash`; none when the entry ends
// with that slash (or there is no slash).
std::optional<FilterAction> letter_after(std::string_view entry, std::size_t slash) {
  if (slash == std::string_view::npos || slash + 1 >= entry.size()) return std::nullopt;
  return action_for_letter(entry[slash + 1]);
}

void choose_action(FilterAction& chosen, std::optional<FilterAction> letter) {
  if (letter) chosen = *letter;
}

// A banned entry is a whole file name, or with a leading slash a text that
// may stand anywhere in the name; a further slash brings an action letter.
bool hits_banned_entry(RunState& run, std::string_view name, FilterAction& action) {
  for (std::string_view entry : run.policy->banned_files().entries()) {
    const bool substring = entry.front() == '/';
    if (substring) entry.remove_prefix(1);
    const std::size_t slash = entry.find('/');
    const std::string_view text = entry.substr(0, slash);
    const bool hit = substring ? find_nocase(name, text) != std::string_view::npos : equals_nocase(text, name);
    if (!hit) continue;
    choose_action(action, letter_after(entry, slash));
    return true;
  }
  return false;
}

// Whether three bytes are the UTF-8 form of a Unicode white space character
// above U+00FF: U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000. (U+0085 and U+00A0 take two bytes, C2 85 and C2 A0.)
constexpr bool is_wide_unicode_space(unsigned char a, unsigned char b, unsigned char c) noexcept {
  const unsigned code = static_cast<unsigned>(a) << 16 | static_cast<unsigned>(b) << 8 | c;
  return code == 0xE19A80 || (code >= 0xE28080 && code <= 0xE2808A) || code == 0xE280A8 || code == 0xE280A9 ||
         code == 0xE280AF || code == 0xE2819F || code == 0xE38080;
}

constexpr unsigned char byte_at(std::string_view text, std::size_t i) noexcept {
  return static_cast<unsigned char>(text[i]);
}

// Length of the Unicode white space character `text` begins with, or 0.
std::size_t unicode_space_in_front(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n >= 2 && byte_at(text, 0) == 0xC2 && (byte_at(text, 1) == 0x85 || byte_at(text, 1) == 0xA0)) return 2;
  return n >= 3 && is_wide_unicode_space(byte_at(text, 0), byte_at(text, 1), byte_at(text, 2)) ? 3 : 0;
}

// Length of the Unicode white space character `text` ends with, or 0.
std::size_t unicode_space_behind(std::string_view text) noexcept {
  const std::size_t n = text.size();
  if (n >= 2 && byte_at(text, n - 2) == 0xC2 && (byte_at(text, n - 1) == 0x85 || byte_at(text, n - 1) == 0xA0)) return 2;
  return n >= 3 && is_wide_unicode_space(byte_at(text, n - 3), byte_at(text, n - 2), byte_at(text, n - 1)) ? 3 : 0;
}

constexpr bool is_control_or_space(unsigned char c) noexcept { return c <= 0x20 || c == 0x7F; }

// What mail readers drop around a name before they show or save it: ASCII
// control bytes and white space, Unicode white space, and around a whole
// name also quote characters and, at its end, dots. "'x.exe\v'" and
// "x.exe<U+00A0>" are judged as x.exe. Only the decision sees the name
// trimmed like this. Only a byte from 0x80 up can start or end a Unicode
// space, so an ASCII name is never looked at for one.
// What a byte at either end of a name may be: a byte trimmed from both ends
// of any text, or only from one end of a whole name, or the start of a
// Unicode space that may stand in front or behind.
enum : std::uint8_t {
  kTrimmed = 1,
  kWholeFront = 2,
  kWholeBack = 4,
  kSpaceFront = 8,
  kSpaceBack = 16,
};
constexpr std::array<std::uint8_t, 256> kEndByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    if (is_control_or_space(static_cast<unsigned char>(c))) t[c] |= kTrimmed;
    if (c >= 0xC2) t[c] |= kSpaceFront;
    if (c >= 0x80) t[c] |= kSpaceBack;
  }
  for (char c : {'\'', '"', '<'}) t[static_cast<unsigned char>(c)] |= kWholeFront;
  for (char c : {'.', '\'', '"', '>'}) t[static_cast<unsigned char>(c)] |= kWholeBack;
  return t;
}();

std::string_view trim_unseen_slow(std::string_view text, bool whole_name) noexcept;

inline std::string_view trim_unseen(std::string_view text, bool whole_name) noexcept {
  // Most names have nothing to drop: one look at each end tells.
  if (text.empty()) return text;
  const std::uint8_t front = whole_name ? kTrimmed | kWholeFront | kSpaceFront : kTrimmed | kSpaceFront;
  const std::uint8_t back = whole_name ? kTrimmed | kWholeBack | kSpaceBack : kTrimmed | kSpaceBack;
  if ((kEndByte[byte_at(text, 0)] & front) == 0 && (kEndByte[byte_at(text, text.size() - 1)] & back) == 0) return text;
  return trim_unseen_slow(text, whole_name);
}

[[gnu::noinline]] std::string_view trim_unseen_slow(std::string_view text, bool whole_name) noexcept {
  while (!text.empty()) {
    const unsigned char c = byte_at(text, 0);
    std::size_t n = 0;
    if (is_control_or_space(c) || (whole_name && (c == '\'' || c == '"' || c == '<')))
      n = 1;
    else if (c >= 0xC2)
      n = unicode_space_in_front(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const unsigned char c = byte_at(text, text.size() - 1);
    std::size_t n = 0;
    if (is_control_or_space(c) || (whole_name && (c == '.' || c == '\'' || c == '"' || c == '>')))
      n = 1;
    else if (c >= 0x80)
      n = unicode_space_behind(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

// The text after the last dot, at most one field long, without what readers
// drop around it; none when there is no dot or nothing after it.
std::optional<std::string_view> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  return trim_unseen(name.substr(dot + 1, Text512::kCapacity), false);
}

// A bad-list entry is an extension with up to two action letters: the
// first for attached files, the second for names found inside ZIP archives
// (which fall back to the first when there is no second slash).
bool on_badlist(RunState& run, std::string_view ext, bool zip_entry, FilterAction& action) {
  // An entry's text ends at its first slash, so it never equals an
  // extension that holds one.
  if (ext.find('/') != std::string_view::npos) return false;
  // Only entries that begin like the extension can equal it; an empty
  // extension equals the empty text of an entry that begins with a slash.
  const char first_byte = ext.empty() ? '/' : ascii_lower(ext[0]);
  for (std::string_view entry : run.policy->badlist().entries_starting_with(first_byte)) {
    // The text is the entry up to its first slash: equal to the extension
    // when the entry is the extension, alone or followed by a slash.
    if (entry.size() < ext.size() || (entry.size() > ext.size() && entry[ext.size()] != '/') ||
        !equals_nocase(entry.substr(0, ext.size()), ext))
      continue;
    const std::size_t first = entry.size() > ext.size() ? ext.size() : std::string_view::npos;
    const std::size_t second = first == std::string_view::npos ? first : entry.find('/', first + 1);
    const bool second_letter = zip_entry && second != std::string_view::npos;
    choose_action(action, letter_after(entry, second_letter ? second : first));
    return true;
  }
  return false;
}

// Good-list entries are compared whole: a slash is an ordinary byte here.
bool on_goodlist(RunState& run, std::string_view ext) {
  if (ext.empty()) return false;  // entries are never empty
  for (std::string_view entry : run.policy->goodlist().entries_starting_with(ascii_lower(ext[0])))
    if (equals_nocase(entry, ext)) return true;
  return false;
}

// Leading blanks and trailing tabs, blanks and dots do not belong to a name:
// "virus.exe. " is judged as virus.exe.
void trim_name(Text512& name) {
  trim_leading_blanks(name);
  strip_trailing_chars(name, '\t', ' ', '.');
}

// A value that holds no encoded word of its own but reads as one once its
// pieces are joined ("=" "?utf-8?Q?x.exe?" "="), or a quoted section that
// holds one: readers decode it, so it is judged decoded as well. It is
// never written back as it is (the encoder refuses "=?").
Verdict decoded_words_match(RunState& run, std::string_view value, bool zip_entry, Utf8Buffer& buffer);

Verdict joined_words_match(RunState& run, std::string_view value, bool zip_entry, Utf8Buffer& buffer) {
  if (value.find('?') == std::string_view::npos || value.find("=?") == std::string_view::npos) return {};
  return decoded_words_match(run, value, zip_entry, buffer);
}

[[gnu::noinline]] Verdict decoded_words_match(RunState& run, std::string_view value, bool zip_entry, Utf8Buffer& buffer) {
  NameParam words;
  std::array<char, Text512::kCapacity> decoded;
  std::size_t len = 0;
  if (value.size() > decoded.size() || !decode_encoded_words(value, words, decoded.data(), len) || len == 0) return {};
  const std::string_view text(decoded.data(), len);
  if (const Verdict v = match_name(run, text, zip_entry); v.matched) return v;
  const Utf8Name converted = convert_to_utf8(words.charset.view(), text, buffer);
  return converted.converted ? match_name(run, converted.text, zip_entry) : Verdict{};
}

// The name a slot holds, judged as readers decode it and as its bytes
// stand: it matches when either matches. A name in a charset that writes
// ASCII otherwise than as itself is to be written back in UTF-8, and a name
// whose charset writes ASCII with zero bytes lost them in decoding, so what
// readers see cannot be told: it is taken for a match under the generic name,
// also when nothing was left of it. So is a name of words in several charsets.
Verdict charset_slot_matches(RunState& run, const NameParam& slot, bool zip_entry, Utf8Buffer& buffer,
                             Utf8Rewrite& rewrite);

// The name as the readers that cut it keep it: its first 128 or 255 bytes
// (what two readers keep of a long name), or up to the first CR, quote or
// semicolon, where a reader stops reading a value. A name that matches only
// so goes out under the generic name: renamed, its cut could still end in
// the extension.
Verdict cut_name_matches(RunState& run, std::string_view name, bool zip_entry) {
  for (std::size_t keep : {std::size_t{128}, std::size_t{255}})
    if (name.size() > keep)
      if (const Verdict v = match_name(run, name.substr(0, keep), zip_entry); v.matched) return v;
  // Most names hold none of the three stops.
  if (!holds_any<'\r', '"', ';'>(name)) return {};
  // One pass finds where each of the three stops first stands.
  std::array<std::size_t, 3> at{0, 0, 0};  // 0: none, or first at the first byte (which cuts nothing)
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == '\r')
      at[0] = i;
    else if (c == '"')
      at[1] = i;
    else if (c == ';')
      at[2] = i;
  }
  for (const std::size_t cut : at)
    if (cut > 0)
      if (const Verdict v = match_name(run, name.substr(0, cut), zip_entry); v.matched) return v;
  return {};
}

Verdict slot_matches(RunState& run, const NameParam& slot, bool zip_entry, Utf8Buffer& buffer, Utf8Rewrite& rewrite) {
  if (slot.encoding != 0 || slot.extended) return charset_slot_matches(run, slot, zip_entry, buffer, rewrite);
  // No charset named.
  const std::string_view value = slot.value.view();
  if (const Verdict v = joined_words_match(run, value, zip_entry, buffer); v.matched) return v;
  if (const Verdict v = match_name(run, value, zip_entry); v.matched) return v;
  const Verdict cut = cut_name_matches(run, value, zip_entry);
  if (cut.matched) rewrite = {true, {}};
  return cut;
}

[[gnu::noinline]] Verdict charset_slot_matches(RunState& run, const NameParam& slot, bool zip_entry, Utf8Buffer& buffer,
                                               Utf8Rewrite& rewrite) {
  const std::string_view value = slot.value.view();
  const Verdict unreadable{true, false, run.settings.filter_action};
  if (slot.mixed_charsets) {
    // Each word reads in its own charset: what readers see cannot be told
    // from the joined bytes, so it goes under the generic name.
    rewrite = {true, {}};
    return unreadable;
  }
  const NameBytes bytes = name_bytes(slot);
  const Utf8Name decoded = bytes.charset.empty() ? Utf8Name{} : convert_to_utf8(bytes.charset, bytes.text, buffer);
  if (decoded.kind == CharsetKind::wide) {
    rewrite = {true, {}};
    return unreadable;
  }
  if (value.empty()) return {};
  Verdict v = decoded.converted ? match_name(run, decoded.text, zip_entry) : Verdict{};
  if (!v.matched) v = match_name(run, value, zip_entry);
  if (v.matched) {
    rewrite = {decoded.kind == CharsetKind::other, decoded.converted ? decoded.text : std::string_view{}};
    return v;
  }
  if (decoded.converted) v = cut_name_matches(run, decoded.text, zip_entry);
  if (!v.matched) v = cut_name_matches(run, value, zip_entry);
  if (v.matched) rewrite = {true, {}};
  return v;
}

// Whether two slots hold one name written one way: the filename slot then
// reads as the name slot did, and is not judged a second time.
bool reads_alike(const NameParam& a, const NameParam& b) noexcept {
  return a.value == b.value && a.encoding == b.encoding && a.extended == b.extended &&
         a.mixed_charsets == b.mixed_charsets && (a.encoding == 0 || a.charset == b.charset);
}

}  // namespace

Verdict match_name(RunState& run, std::string_view name, bool zip_entry) {
  if (name.empty()) return {};
  FilterAction action = run.settings.filter_action;
  const FilterMode mode = run.settings.filter_mode;
  if (mode == FilterMode::all) return {true, false, action};
  name = trim_unseen(name, true);
  if (const std::string_view saved = windows_saved_name(name); saved.size() != name.size()) [[unlikely]] {
    // Windows saves "x.exe::$DATA" as x.exe: a match under that name is a match.
    if (const Verdict v = match_name(run, saved, zip_entry); v.matched) return v;
  }
  if (hits_banned_entry(run, name, action)) return {true, true, action};

  const std::optional<std::string_view> ext = extension_of(name);
  if (!ext) return {};
  switch (mode) {
    case FilterMode::badlist: return on_badlist(run, *ext, zip_entry, action) ? Verdict{true, false, action} : Verdict{};
    case FilterMode::goodlist: return on_goodlist(run, *ext) ? Verdict{} : Verdict{true, false, action};
    default: return {true, false, action};
  }
}

Verdict match_attachment(RunState& run, PartHeader& header) {
  trim_name(header.name.value);
  trim_name(header.filename.value);
  const bool zip_entry = header.zip_entry != 0;

  // The Content-Type name is tried first; the filename only when it fails.
  Utf8Buffer buffer;
  Utf8Rewrite rewrite;
  Verdict v = slot_matches(run, header.name, zip_entry, buffer, rewrite);
  if (v.matched) {
    header.current = NameSlot::name;
  } else if (!reads_alike(header.name, header.filename) &&
             (v = slot_matches(run, header.filename, zip_entry, buffer, rewrite)).matched) {
    header.current = NameSlot::filename;
  } else {
    header.current = header.filename.value.empty() ? NameSlot::name : NameSlot::filename;
    return v;
  }
  // A banned name counts as one, whatever the caller does next.
  if (v.banned) ++run.counters.banned_count;
  rename_attachment(run, header, v.action, rewrite);
  return v;
}

}  // namespace qm
