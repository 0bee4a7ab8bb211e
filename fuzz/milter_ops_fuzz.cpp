// The milter's operations, read from the plan and replayed on the message
// as the mail system holds it, give exactly the engine's output. The input
// is spooled the way the milter spools what a mail system hands it (fields,
// blank line, body in chunks with CR LF); the first byte picks the options.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "fuzz_support.h"
#include "milter/header_ops.h"
#include "milter/message_diff.h"
#include "milter/message_spool.h"
#include "milter/mta_positions.h"
#include "support/header_replay.h"
#include "support/milter_spool.h"

namespace {

std::string read_from(int fd, off_t offset) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof buf, offset)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
    offset += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
  FILE* in = std::tmpfile();
  FILE* work = std::tmpfile();
  FILE* out = std::tmpfile();
  if (!in || !work || !out) return 0;

  const std::size_t chunk = 1 + (flags >> 4) * 7;  // chunk ends fall anywhere, between CR and LF too
  qmfuzz::check(qmtest::spool_as_milter(fileno(in), message, chunk), "the spool is written");

  qm::OptionValues options;
  options.loop = flags & 1;
  qm::RunState run = qmfuzz::default_run(
      [flags](qm::Settings& s) {
        if (flags & 2) s.filter_action = qm::FilterAction::delete_;
        if (flags & 4) s.search_zip = qm::YesNo::yes;
        if (flags & 8) s.add_header = std::string("X-Checked: yes");
      },
      options);
  qm::DescriptorOutput output(fileno(out));
  const qm::Outcome outcome = qm::filter_message(run, fileno(in), fileno(work), output);

  if (outcome == qm::Outcome::delivered || outcome == qm::Outcome::filtered) {
    qm::MessageHeader hin, hout;
    qmfuzz::check(qm::read_header(fileno(in), hin) == qm::HeaderRead::ok, "the spooled header reads back");
    if (qm::read_header(fileno(out), hout) == qm::HeaderRead::ok) {
      std::vector<qm::HeaderOp> ops;
      off_t body_offset = 0;
      qmfuzz::check(qm::header_ops_from_plan(run, fileno(in), fileno(out), hin, ops, body_offset) == qm::PlannedHeader::ok,
                    "the plan gives header operations");
      qmfuzz::check(qmtest::replay_header(hin.fields, ops) == hout.fields, "the operations give the output header");
      qmfuzz::check(body_offset == hout.body_offset, "the plan tells where the body begins");
      // As each mail system numbers positions, and under a small bound on
      // edits that makes the lower header go out anew.
      qm::MtaProfile bounded = qm::kPostfixProfile;
      bounded.edit_limit = 1 + (flags >> 4);
      const struct {
        const qm::MtaProfile& profile;
        qmtest::MtaModel model;
      } mtas[] = {{qm::kPostfixProfile, qmtest::kPostfixModel},
                  {bounded, qmtest::kPostfixModel},
                  {qm::kSendmailProfile, qmtest::sendmail_model(false)},
                  {qm::kSendmailProfile, qmtest::sendmail_model(true)}};
      for (const auto& mta : mtas) {
        std::vector<qm::HeaderOp> mta_ops;
        qmfuzz::check(qm::ops_for_mta(hin.fields, ops, mta.profile, mta_ops), "the operations fit the message");
        qmfuzz::check(qmtest::replay_header_in_mta(mta.model, hin.fields, mta_ops) == hout.fields,
                      "the mail system's operations give the output header");
      }
      const std::string in_body = read_from(fileno(in), hin.body_offset);
      const std::string out_body = read_from(fileno(out), hout.body_offset);
      const auto same = qm::same_body(fileno(in), hin.body_offset, fileno(out), hout.body_offset);
      qmfuzz::check(same.has_value() && *same == (in_body == out_body), "the body comparison is right");
      std::string crlf;
      qm::copy_body_crlf(
          fileno(out), hout.body_offset,
          [&](const char* p, std::size_t n) {
            crlf.append(p, n);
            return true;
          },
          64);
      std::string expected;
      for (char c : out_body) {
        if (c == '\n') expected += '\r';
        expected += c;
      }
      qmfuzz::check(crlf == expected, "the replacement body is the output with CR LF");
    }
  }
  std::fclose(in);
  std::fclose(work);
  std::fclose(out);
  return 0;
}
