/*
 * Feeds a message to the filter pass inside the test process, with unnamed temporary files in
 * place of standard input and the spool. A run starts from defaulted settings, takes the test's
 * own changes, and only then has them frozen into its policy. After the pass, the spool and the
 * edits recorded in the run are merged into a third file, whose bytes become the outcome.
 */
#include "support/filter_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "config/stderr_event_log.h"
#include "delivery/delivery_pass.h"
#include "filter/filter_pass.h"

namespace qmtest {

qm::RunState make_run(const RunConfig& config) {
  qm::RunState run(qm::make_policy(config.settings), config.options);
  run.counters = config.counters;
  return run;
}

RunConfig default_config(const std::function<void(qmtest::RunConfig&)>& configure) {
  RunConfig config;
  config.settings.filter_mode = qm::FilterMode::badlist;
  config.settings.filter_action = qm::FilterAction::rename;
  // Runs before `configure`, so it sees only the mode and action set above; a test's own values do
  // not pass through it.
  qm::apply_defaults(config.settings);
  if (configure) configure(config);
  return config;
}

qm::RunState default_run(const std::function<void(qmtest::RunConfig&)>& configure) {
  return make_run(default_config(configure));
}

FilterOutcome run_filter(const std::string& input, const std::function<void(qmtest::RunConfig&)>& configure,
                         bool capture_stderr) {
  FilterOutcome outcome(default_run(configure));
  FILE* in = std::tmpfile();
  FILE* spool = std::tmpfile();
  if (!in || !spool) throw std::runtime_error("tmpfile failed");
  if (!input.empty() && std::fwrite(input.data(), 1, input.size(), in) != input.size())
    throw std::runtime_error("write failed");
  // The pass reads by descriptor: buffered bytes must reach the file and the offset go back to 0,
  // or it would start at the end of the input.
  std::fflush(in);
  std::rewind(in);
  outcome.run.input_fd = fileno(in);

  // -v: the events on standard error, as the command line has them.
  qm::StderrEventLog verbose_log(outcome.run.message_id);
  if (outcome.run.options.verbose) outcome.run.log = &verbose_log;
  if (capture_stderr) testing::internal::CaptureStderr();
  outcome.result = qm::filter_pass(outcome.run, fileno(spool)) == qm::PassResult::done ? 1 : 0;
  if (capture_stderr) outcome.err = testing::internal::GetCapturedStderr();
  // The log is local to this function but the run is returned, so the pointer must not leave with
  // it.
  outcome.run.log = nullptr;

  // The message as the filter left it: the spool with the plan's own edits.
  FILE* filtered = std::tmpfile();
  if (!filtered) throw std::runtime_error("tmpfile failed");
  // The offset the pass left, not the file size, bounds what is copied; at 0 the merge is skipped
  // and the outcome's spool stays empty.
  off_t end = ::lseek(fileno(spool), 0, SEEK_CUR);
  if (end > 0 && !qm::write_filtered(outcome.run, fileno(spool), end, fileno(filtered)))
    throw std::runtime_error("write_filtered failed");
  off_t length = ::lseek(fileno(filtered), 0, SEEK_CUR);
  outcome.spool.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  if (length > 0 && ::pread(fileno(filtered), outcome.spool.data(), outcome.spool.size(), 0) != length)
    throw std::runtime_error("pread failed");
  std::fclose(in);
  std::fclose(spool);
  std::fclose(filtered);
  return outcome;
}

}  // namespace qmtest
