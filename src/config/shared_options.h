// The command-line options both front ends take: the filter mode (-a, -b,
// -g), the filter action (-r, -d, -k), the configuration file (-c) and the
// loop check (-l). Each front end adds its own options; the getopt tables of
// a front end are made from both lists, so a shared option is one line in
// the table of shared_options.cpp and its case in take_shared_option.
#pragma once

#include <getopt.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_state.h"

namespace qm {

struct OptionEntry {
  int letter;
  const char* name;  // the long form
  int argument;      // no_argument, required_argument or optional_argument
};

std::span<const OptionEntry> shared_options() noexcept;

enum class SharedOptionResult { not_shared, taken, failed };

// Applies a shared option to the settings and option values being gathered.
// `failed` when it is a second filter mode or action (the message is on
// standard error); `not_shared` for a letter of the front end's own.
SharedOptionResult take_shared_option(int letter, const char* argument, RunSetup& run);

// The short option string and long option table of one front end. `order`
// holds every letter the front end takes, in the order of its tables (it
// decides the order in which getopt names the candidates of an ambiguous
// long option); a shared option left out of it comes last. An own option
// with a shared letter takes the place of the shared one.
class OptionTable {
 public:
  OptionTable(std::string_view order, std::span<const OptionEntry> own);

  const char* short_options() const noexcept { return short_options_.c_str(); }
  const option* long_options() const noexcept { return long_options_.data(); }

 private:
  void add(const OptionEntry& entry);

  std::string short_options_;
  std::vector<option> long_options_;  // ends with an all-zero entry
};

}  // namespace qm
