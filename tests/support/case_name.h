// Names of parameterised cases in the test list: a case's title in the
// letters, digits and underscores that GoogleTest accepts.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace qmtest {

// "the closing boundary: CR LF" gives "the_closing_boundary_CR_LF": each run
// of other characters becomes one underscore, none at either end, and a name
// that would begin with a digit begins with "case_".
inline std::string case_name(std::string_view title) {
  std::string name;
  bool gap = false;
  for (char c : title) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      if (gap && !name.empty()) name += '_';
      name += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) name.insert(0, "case_");
  return name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for cases with a `title`.
struct CaseTitle {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return case_name(info.param.title);
  }
};

}  // namespace qmtest
