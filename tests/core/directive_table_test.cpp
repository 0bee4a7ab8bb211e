#include "core/directive_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qm {
namespace {

// Each entry names one field, of the type its kind reads, and a switch has a
// yes or no default; a name is there once and is found in any case.
TEST(DirectiveTable, EntriesAreWellFormed) {
  std::set<std::string> names;
  for (const Directive& d : directives()) {
    EXPECT_TRUE(names.insert(d.name).second) << d.name << " twice";
    EXPECT_EQ(d.yes_no != nullptr, d.kind == DirectiveKind::yes_no) << d.name;
    EXPECT_EQ(d.text != nullptr, d.kind == DirectiveKind::text) << d.name;
    EXPECT_EQ(d.heap != nullptr, d.kind == DirectiveKind::lines || d.kind == DirectiveKind::list) << d.name;
    if (d.kind == DirectiveKind::yes_no) {
      EXPECT_TRUE(d.default_switch == YesNo::yes || d.default_switch == YesNo::no) << d.name;
    }
    EXPECT_EQ(d.read_choice && d.choice_name && d.default_text, d.kind == DirectiveKind::choice) << d.name;
    if (d.kind == DirectiveKind::choice) {
      Settings fresh;
      EXPECT_STREQ(d.choice_name(fresh), d.default_text) << d.name << ": the field starts at its default";
    }
    std::string upper = d.name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    EXPECT_EQ(find_directive(upper), &d) << d.name;
  }
  for (const char* unknown : {"", "delete_ex", "delete_exe_", "badlists"}) EXPECT_EQ(find_directive(unknown), nullptr);
}

}  // namespace
}  // namespace qm
