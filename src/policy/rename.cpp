// Renaming of a matching attachment: the dots of its name become
// underscores so no reader opens it by its extension, a harmless extension
// is added, and the part gets the neutral media type. A kill is carried out
// before anything changes, so the event line shows the name as it came.
#include "policy/rename.h"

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

}  // namespace

void rename_attachment(RunState& run, PartHeader& header) {
  NameParam* slot = header.current_slot();
  if (!slot) return;  // no slot was chosen, so there is no name to rewrite
  const Settings& s = run.settings;

  slot->old_value.assign(slot->value.view());
  if (s.current_action == FilterAction::kill) {
    kill_message(run, slot->old_value.view());
    return;
  }

  replace_dots(slot->value, s.full_rename == YesNo::yes);
  append_extension(slot->value, s.new_extension.view());
  header.content_type.assign(s.new_mime_type.view());
}

}  // namespace qm
