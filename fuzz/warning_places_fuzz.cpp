// A message through the filter pass with both warnings set, then delivered
// twice: placing the warnings from the plan writes what reading every line
// of the message as the filter left it writes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "delivery/delivery_pass.h"
#include "filter/filter_pass.h"
#include "fuzz_support.h"

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  off_t at = 0;
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FILE* in = std::tmpfile();
  FILE* spool = std::tmpfile();
  if (!in || !spool) return 0;
  if (size) std::fwrite(data, 1, size, in);
  std::fflush(in);
  ::lseek(fileno(in), 0, SEEK_SET);
  const bool deleting = size > 0 && (data[0] & 1) != 0;
  qm::RunState run = qmfuzz::default_run([&](qm::Settings& s) {
    s.warning_text = "TEXT WARNING";
    s.warning_html = "<b>HTML WARNING</b>";
    if (deleting) s.filter_action = qm::FilterAction::delete_;
  });
  run.input_fd = fileno(in);
  if (qm::filter_pass(run, fileno(spool)) == qm::PassResult::done && !run.killed) {
    run.counters.filtered_count = 1;  // the warnings go in whatever was found
    const off_t end = ::lseek(fileno(spool), 0, SEEK_CUR);
    std::string outputs[2];
    for (int i = 0; i < 2; ++i) {
      FILE* out = std::tmpfile();
      if (!out || ::lseek(fileno(spool), end, SEEK_SET) != end) return 0;
      const bool written = qm::deliver_spool(run, fileno(spool), fileno(out),
                                             i == 0 ? qm::BodyReading::planned : qm::BodyReading::every_line);
      qmfuzz::check(written, "a filtered message with warnings is delivered");
      outputs[i] = read_all(fileno(out));
      std::fclose(out);
    }
    qmfuzz::check(outputs[0] == outputs[1], "the warnings from the plan are where reading every line puts them");
  }
  std::fclose(in);
  std::fclose(spool);
  return 0;
}
