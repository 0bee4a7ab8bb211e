// Renaming of a matching attachment: the dots of its name become
// underscores so no reader opens it by its extension, a harmless extension
// is added, and the part gets the neutral media type. A kill is carried out
// before anything changes, so the event line shows the name as it came. A
// name whose charset does not write ASCII as itself is written back in
// UTF-8, so that the new extension reads as it is written.
#include "policy/rename.h"

#include "mime/charset_convert.h"
#include "policy/events.h"

namespace qm {

namespace {

// Full rename turns every dot into an underscore, otherwise only the last
// one goes. The length never changes.
void replace_dots(Text512& name, bool every_dot) {
  for (std::size_t i = name.size(); i-- > 0;) {
    if (name[i] != '.') continue;
    name.set_byte(i, '_');
    if (!every_dot) return;
  }
}

// "#" means no new extension. One that would take the name past the field
// is left off rather than cut, so the name never ends in half an extension.
void append_extension(Text512& name, std::string_view extension) {
  if (extension == "#") return;
  if (name.size() + 1 + extension.size() > Text512::kCapacity) return;
  name.append(".");
  name.append(extension);
}

// The slot takes the name in UTF-8, in the form it had: the encoded words
// name utf-8, an extended value's prefix becomes utf-8 with its language.
// False when there is no such name or it does not fit.
bool take_utf8_name(NameParam& slot, std::string_view utf8) {
  if (utf8.empty()) return false;
  const NameBytes bytes = name_bytes(slot);
  if (bytes.prefixed) {
    Text512 value;
    const bool whole = value.append("utf-8'") && value.append(bytes.language) && value.append("'") && value.append(utf8);
    if (!whole) return false;
    slot.value = value;
  } else {
    if (utf8.size() > Text512::kCapacity) return false;
    slot.value.assign(utf8);
  }
  if (slot.encoding != 0) slot.charset.assign("utf-8");
  return true;
}

}  // namespace

void rename_attachment(RunState& run, PartHeader& header, FilterAction action, const Utf8Rewrite& rewrite) {
  NameParam* slot = header.current_slot();
  if (!slot) return;  // no slot was chosen, so there is no name to rewrite
  const Settings& s = run.settings;

  slot->old_value.assign(slot->value.view());
  if (action == FilterAction::kill) {
    kill_message(run, slot->old_value.view());
    return;
  }
  header.content_type.assign(s.new_mime_type.view());
  if (rewrite.as_utf8 && !take_utf8_name(*slot, rewrite.utf8)) {
    slot->value.clear();  // no name the encoder could write: the generic one goes out
    return;
  }

  replace_dots(slot->value, s.full_rename == YesNo::yes);
  append_extension(slot->value, s.new_extension.view());
}

}  // namespace qm
