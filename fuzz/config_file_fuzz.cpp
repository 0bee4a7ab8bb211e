// The configuration reader on any file content.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "config/config_reader.h"
#include "fuzz_support.h"

// Writes the input to a temporary file, since the reader takes a path, and checks the settings
// only when the reading succeeds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The process id keeps fuzzers running side by side off each other's file; each input overwrites
  // the last.
  static const std::string path = "/tmp/qm-fuzz-config-" + std::to_string(::getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  qm::Settings settings;
  settings.config_file = path.c_str();
  if (qm::read_config_file(settings)) {
    qm::apply_defaults(settings);
    qmfuzz::check(settings.badlist && !settings.badlist->empty(), "badlist after defaults");
  }
  return 0;
}
