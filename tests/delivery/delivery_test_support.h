// Runs the delivery pass in-process on a spool made from a message, with the
// output going to a temporary file, and returns what it wrote.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "delivery/delivery_pass.h"
#include "filter/filter_pass.h"
#include "support/filter_harness.h"

namespace qmtest {

// The driver's state after a filter pass: defaults applied, then `adjust`
// (counters, settings) as that pass would have left them.
inline qm::RunState delivery_run(const std::function<void(qmtest::RunConfig&)>& adjust = {}) { return default_run(adjust); }

// One counted rename: what most filtered messages carry.
inline void one_rename(RunConfig& r) {
  r.counters.filtered_count = 1;
  r.counters.renamed_count = 1;
}

inline std::string read_whole(int fd) {
  std::string bytes;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    ssize_t got = ::pread(fd, buf, sizeof buf, at);
    if (got < 0) throw std::runtime_error("pread failed");
    if (got == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(got));
    at += got;
  }
}

struct Delivered {
  int result = -1;
  std::string out;
  std::string spool;  // the spool after the pass
};

// The spool holds `message` followed by `beyond`, positioned at the end of
// `message`, as the filter pass leaves it.
// The plan is the one the filter pass makes for `message` (counters and
// settings as `run` has them).
inline Delivered deliver(const std::string& message, qm::RunState run, const std::string& beyond = "") {
  FILE* in = std::tmpfile();
  FILE* spool = std::tmpfile();
  FILE* out = std::tmpfile();
  if (!in || !spool || !out) throw std::runtime_error("tmpfile failed");
  if (::pwrite(fileno(in), message.data(), message.size(), 0) != static_cast<ssize_t>(message.size()))
    throw std::runtime_error("input setup failed");
  const qm::RunCounters counters = run.counters;
  run.input_fd = fileno(in);
  if (qm::filter_pass(run, fileno(spool)) != qm::PassResult::done) throw std::runtime_error("filter pass failed");
  run.counters = counters;
  std::fclose(in);
  if (::pwrite(fileno(spool), beyond.data(), beyond.size(), static_cast<off_t>(message.size())) !=
          static_cast<ssize_t>(beyond.size()) ||
      ::lseek(fileno(spool), static_cast<off_t>(message.size()), SEEK_SET) < 0)
    throw std::runtime_error("spool setup failed");
  Delivered d;
  d.result = qm::deliver_spool(run, fileno(spool), fileno(out));
  d.out = read_whole(fileno(out));
  d.spool = read_whole(fileno(spool));
  std::fclose(spool);
  std::fclose(out);
  return d;
}

}  // namespace qmtest
