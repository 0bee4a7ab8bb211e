// A whole message through the engine, with ZIP search on. A message
// without named parts, begin lines, old stamps, encoded message or text
// parts or filter events must come out byte for byte, with only the two
// stamp lines added.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"
#include "engine/engine.h"
#include "fuzz_support.h"
#include "util/strings.h"

namespace {

std::string read_all(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

bool holds(std::string_view m, std::string_view word) { return qm::find_nocase(m, word) != std::string_view::npos; }

// No name, no begin line (in any letter case and spacing), no old stamps,
// no encoded message or multipart part and no encoded text part (whose
// decoded text may read as a message): nothing the filter rewrites.
bool plain_message(std::string_view m) {
  for (std::string_view word : {"name", "begin", "x-filtered-with", "x-quillmoth-info"})
    if (holds(m, word)) return false;
  const bool container = holds(m, "multipart") || holds(m, "rfc822");
  const bool text = holds(m, "text") || !holds(m, "content-type");
  return !((container || text) && (holds(m, "base64") || holds(m, "quoted-printable")));
}

// The lines as the program reads them for their meaning: at most 999 bytes,
// ending at a LF or at a CR that no LF follows.
std::vector<std::string_view> lines(std::string_view data) {
  std::vector<std::string_view> out;
  while (!data.empty()) {
    std::size_t n = data.size() < 999 ? data.size() : 999;
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] == '\n' || (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n'))) {
        n = i + 1;
        break;
      }
    }
    out.push_back(data.substr(0, n));
    data.remove_prefix(n);
  }
  return out;
}

std::string expected_output(std::string_view m) {
  std::string out;
  bool stamped = false;
  bool cut = false;  // the last piece had no line end: this one is the rest of its line
  for (std::string_view piece : lines(m)) {
    const bool tail = cut;
    cut = piece.back() != '\n' && piece.back() != '\r';
    if (!stamped && !tail && (piece[0] == '\r' || piece[0] == '\n')) {
      out += "X-Filtered-With: ";
      out += qm::kVersionText;
      out += "\nX-QuillMoth-Info: mode=badlist action=rename count=0\n";
      stamped = true;
    }
    out += piece;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* in = std::tmpfile();
  FILE* spool = std::tmpfile();
  FILE* out = std::tmpfile();
  if (!in || !spool || !out) return 0;
  if (size) std::fwrite(data, 1, size, in);
  std::fflush(in);
  ::lseek(fileno(in), 0, SEEK_SET);

  qm::RunState run = qmfuzz::default_run([](qm::Settings& s) { s.search_zip = qm::YesNo::yes; });
  run.input_fd = fileno(in);
  qm::DescriptorOutput output(fileno(out));
  const qm::Outcome outcome = qm::filter_message(run, fileno(in), fileno(spool), output);

  qmfuzz::check(outcome == qm::Outcome::delivered || outcome == qm::Outcome::filtered, "a readable input is delivered");
  std::string_view message(reinterpret_cast<const char*>(data), size);
  if (run.counters.filtered_count == 0 && plain_message(message))
    qmfuzz::check(read_all(fileno(out)) == expected_output(message), "plain message copied byte for byte");
  std::fclose(in);
  std::fclose(spool);
  std::fclose(out);
  return 0;
}
