#include "milter/milter_callbacks.h"

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/syslog_event_log.h"
#include "delivery/delivery_pass.h"
#include "engine/engine.h"
#include "milter/header_ops.h"
#include "milter/message_diff.h"
#include "milter/message_spool.h"
#include "milter/mta_positions.h"
#include "milter/spool_file_pool.h"
#include "milter/temp_file.h"

namespace qm {

namespace {

// Set once before the milter starts, read only afterwards.
const MilterOptions* g_options = nullptr;

char kFilterName[] = "quillmoth-milter";

// Every connection's files come from here and go back here, so the files
// are not made and removed again for every connection.
constexpr std::size_t kIdleFileSets = 64;
SpoolFilePool g_files(kIdleFileSets);

constexpr unsigned long kActions = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY;

// A log line goes to syslog and, with -f, to standard error too.
SyslogEventLog::LineWriter log_writer() {
  const bool to_stderr = g_options && g_options->foreground;
  return [to_stderr](int priority, std::string_view line) {
    SyslogEventLog::write_to_syslog(priority, line);
    if (to_stderr) std::fprintf(stderr, "quillmoth-milter: %.*s\n", static_cast<int>(line.size()), line.data());
  };
}

std::string with_errno(std::string_view what, int error) {
  std::string text(what);
  text += ": ";
  text += std::strerror(error != 0 ? error : EIO);
  return text;
}

// One connection: its files, kept for the messages that follow, and the
// message at hand.
class Connection {
 public:
  Connection() : log_(log_writer()), files_(g_files.take()) { log_.set_format(g_options->policy->settings().log_format); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    spool_.reset();
    g_files.give_back(std::move(files_));
  }

  bool keep_leading_space = false;  // negotiated: header values come with the space after the colon
  bool no_header_reply = false;     // negotiated: header fields are not answered one by one
  bool header_failed = false;       // a header field could not be spooled: the message fails at its end
  std::size_t header_fields = 0;    // of the message at hand, for the header's bounds
  std::size_t header_bytes = 0;

  SyslogEventLog& log() { return log_; }

  // Forgets the message at hand (after its end, an abort, or a new sender).
  void reset_message() {
    spool_.reset();
    header_failed = false;
    message_open_ = false;
    summarised_ = false;
    log_.forget_summary();
    engine_outcome_ = outcome_name(Outcome::failed);
    header_fields = 0;
    header_bytes = 0;
    queue_id_.clear();
    log_.set_queue_id({});
  }

  void note_queue_id(SMFICTX* ctx) {
    if (!queue_id_.empty()) return;
    const char* id = smfi_getsymval(ctx, const_cast<char*>("i"));
    if (!id) id = smfi_getsymval(ctx, const_cast<char*>("{i}"));
    if (id && *id) {
      queue_id_ = id;
      log_.set_queue_id(queue_id_);
    }
  }

  // The spool of the message at hand, made on its first header field.
  MessageSpool* spool() {
    if (spool_) return &*spool_;
    if (files_.input.fd() < 0 && !files_.input.create(g_options->tempdir)) return fail_errno("cannot make the spool file");
    if (!files_.input.reset()) return fail_errno("cannot empty the spool file");
    spool_.emplace(files_.input.fd());
    return &*spool_;
  }

  // Logs a failure of the message at hand; returns null for the callers'
  // convenience.
  MessageSpool* fail_errno(std::string_view what, int error = errno) {
    log_.failure(with_errno(what, error));
    return nullptr;
  }

  sfsistat end_of_message(SMFICTX* ctx);

  // A message begins with its sender.
  void open_message() { message_open_ = true; }

  // A callback of the message at hand ended by an exception: its summary
  // says it failed, and the message is forgotten.
  void fail_message() noexcept {
    try {
      if (message_open_) summarise(outcome_name(Outcome::failed));
    } catch (...) {
      // Nothing more can be logged; the mail system still hears of the failure.
    }
    reset_message();
  }

  // Logs the summary line of the message at hand, once: `outcome`, or
  // what the engine said of it.
  void summarise(const char* outcome = nullptr) {
    if (summarised_) return;
    summarised_ = true;
    log_.summary(outcome ? outcome : engine_outcome_);
  }

  // Notes the mail system's "v" macro (its name and version), sent with the
  // connection.
  void note_mta_version(SMFICTX* ctx) {
    const char* v = smfi_getsymval(ctx, const_cast<char*>("v"));
    if (!v) v = smfi_getsymval(ctx, const_cast<char*>("{v}"));
    if (v) mta_ = &mta_profile_for_version(v);
  }

 private:
  // The mail system's way of numbering header positions: from -M, else
  // told by its "v" macro, else Sendmail's (which sends no such macro).
  const MtaProfile& mta(SMFICTX* ctx) {
    if (g_options->mta) return *g_options->mta;
    if (!mta_) note_mta_version(ctx);
    return mta_ ? *mta_ : kSendmailProfile;
  }

  sfsistat deliver(SMFICTX* ctx, const RunState& run);
  bool apply_header_ops(SMFICTX* ctx, const std::vector<HeaderOp>& ops);

  SyslogEventLog log_;
  SpoolFiles files_;
  std::optional<MessageSpool> spool_;
  std::string queue_id_;
  bool message_open_ = false;  // from the sender on, until the message is summarised or forgotten
  bool summarised_ = false;
  const char* engine_outcome_ = outcome_name(Outcome::failed);
  const MtaProfile* mta_ = nullptr;
};

Connection* connection(SMFICTX* ctx) { return static_cast<Connection*>(smfi_getpriv(ctx)); }

// The connection's state, made on the first callback that needs it.
Connection* ensure_connection(SMFICTX* ctx) {
  if (Connection* c = connection(ctx)) return c;
  auto made = std::make_unique<Connection>();
  if (smfi_setpriv(ctx, made.get()) != MI_SUCCESS) return nullptr;
  return made.release();  // owned through the context from now on; freed in on_close
}

// Every temporary failure of a message ends it: its summary line says so.
sfsistat temp_failure(SMFICTX* ctx) {
  if (Connection* c = connection(ctx)) c->summarise(outcome_name(Outcome::failed));
  smfi_setreply(ctx, const_cast<char*>("451"), const_cast<char*>("4.3.0"),
                const_cast<char*>("Temporary failure: the message could not be filtered, try again later"));
  return SMFIS_TEMPFAIL;
}

// A header value as the operation must send it: without the leading space
// the mail system adds itself unless leading spaces were negotiated.
std::string op_value(const std::string& value, bool keep_leading_space) {
  if (!keep_leading_space && !value.empty() && value[0] == ' ') return value.substr(1);
  return value;
}

bool Connection::apply_header_ops(SMFICTX* ctx, const std::vector<HeaderOp>& ops) {
  for (const HeaderOp& op : ops) {
    std::string name = op.name;
    std::string value = op_value(op.value, keep_leading_space);
    int r = MI_FAILURE;
    switch (op.kind) {
      case HeaderOp::Kind::change: r = smfi_chgheader(ctx, name.data(), op.index, value.data()); break;
      case HeaderOp::Kind::remove: r = smfi_chgheader(ctx, name.data(), op.index, nullptr); break;
      case HeaderOp::Kind::insert: r = smfi_insheader(ctx, op.index, name.data(), value.data()); break;
      case HeaderOp::Kind::add: r = smfi_addheader(ctx, name.data(), value.data()); break;
    }
    if (r != MI_SUCCESS) {
      log_.failure("the mail system refused a header operation on " + name);
      return false;
    }
  }
  return true;
}

sfsistat Connection::deliver(SMFICTX* ctx, const RunState& run) {
  MessageHeader in;
  const HeaderRead read_in = read_header(files_.input.fd(), in);
  std::vector<HeaderOp> planned, ops;
  off_t out_body = 0;
  // The plan says what changes in the header; only those fields are looked at.
  const PlannedHeader read_plan =
      read_in == HeaderRead::ok ? header_ops_from_plan(run, files_.input.fd(), files_.output.fd(), in, planned, out_body)
                                : PlannedHeader::malformed;
  if (read_in != HeaderRead::ok || read_plan != PlannedHeader::ok) {
    log_.failure(read_in == HeaderRead::unreadable || read_plan == PlannedHeader::unreadable
                     ? with_errno("cannot read the message back", errno)
                     : "the filtered header cannot be passed on as milter operations");
    return temp_failure(ctx);
  }
  if (!ops_for_mta(in.fields, planned, mta(ctx), ops)) {
    log_.failure("the header operations do not fit the message");
    return temp_failure(ctx);
  }
  // The plan tells when the body went out as it came; only otherwise are
  // the two compared.
  const std::optional<bool> same = delivery_may_change_body(run)
                                       ? same_body(files_.input.fd(), in.body_offset, files_.output.fd(), out_body)
                                       : std::optional<bool>(true);
  if (!same) {
    fail_errno("cannot read the bodies back");
    return temp_failure(ctx);
  }
  if (!apply_header_ops(ctx, ops)) return temp_failure(ctx);
  if (!*same) {
    bool sent = false;
    const bool copied = copy_body_crlf(files_.output.fd(), out_body, [&](const char* data, std::size_t size) {
      sent = true;
      auto* bytes = reinterpret_cast<unsigned char*>(const_cast<char*>(data));
      return smfi_replacebody(ctx, bytes, static_cast<int>(size)) == MI_SUCCESS;
    });
    unsigned char nothing = 0;
    if (!copied || (!sent && smfi_replacebody(ctx, &nothing, 0) != MI_SUCCESS)) {
      fail_errno("cannot replace the body");
      return temp_failure(ctx);
    }
  }
  if (g_options->verbose) {
    log_.notice("accepted: " + std::to_string(ops.size()) + " header operations, body " +
                (*same ? "unchanged" : "replaced"));
  }
  return SMFIS_CONTINUE;
}

sfsistat Connection::end_of_message(SMFICTX* ctx) {
  note_queue_id(ctx);
  MessageSpool* spool = this->spool();
  if (!spool) return temp_failure(ctx);
  if (!spool->finish()) {
    fail_errno("cannot write the spool file", spool->error());
    return temp_failure(ctx);
  }
  if ((files_.work.fd() < 0 && !files_.work.create(g_options->tempdir)) ||
      (files_.output.fd() < 0 && !files_.output.create(g_options->tempdir))) {
    fail_errno("cannot make the work files");
    return temp_failure(ctx);
  }
  if (!files_.work.reset() || !files_.output.reset()) {
    fail_errno("cannot empty the work files");
    return temp_failure(ctx);
  }

  // The configuration's policy, shared with every other message.
  RunState run(g_options->policy, g_options->setup.options);
  run.log = &log_;
  DescriptorOutput output(files_.output.fd());
  const Outcome outcome = filter_message(run, files_.input.fd(), files_.work.fd(), output);
  engine_outcome_ = outcome_name(outcome);
  switch (outcome) {
    case Outcome::delivered:
    case Outcome::filtered: return deliver(ctx, run);
    case Outcome::killed:
      if (g_options->discard_killed) {
        log_.notice("discarded: the message was killed");
        return SMFIS_DISCARD;
      }
      log_.notice(std::string("refused: ") + kRefusalCode + " " + kRefusalStatus + " " + kRefusalText);
      if (smfi_setreply(ctx, const_cast<char*>(kRefusalCode), const_cast<char*>(kRefusalStatus),
                        const_cast<char*>(kRefusalText)) != MI_SUCCESS) {
        log_.failure("cannot set the refusal reply");
        return temp_failure(ctx);
      }
      return SMFIS_REJECT;
    case Outcome::failed: break;
  }
  log_.failure("the engine could not filter the message (a spool or output file failed)");
  return temp_failure(ctx);
}

sfsistat on_negotiate_unguarded(SMFICTX* ctx, unsigned long f0, unsigned long f1, unsigned long, unsigned long,
                                unsigned long* pf0, unsigned long* pf1, unsigned long* pf2, unsigned long* pf3) {
  Connection* c = ensure_connection(ctx);
  if (!c) return SMFIS_TEMPFAIL;
  if ((f0 & kActions) != kActions) {
    c->log().failure("the mail system does not let a milter change headers and bodies");
    return SMFIS_REJECT;
  }
  *pf0 = kActions;
  // Steps the filter has no use for are not sent, and header fields need no
  // answer each: fewer round trips per message. A header field that cannot
  // be spooled then fails the message at the end of its header.
  constexpr unsigned long kSteps =
      SMFIP_HDR_LEADSPC | SMFIP_NOHELO | SMFIP_NORCPT | SMFIP_NOUNKNOWN | SMFIP_NODATA | SMFIP_NR_HDR;
  *pf1 = f1 & kSteps;
  c->keep_leading_space = (*pf1 & SMFIP_HDR_LEADSPC) != 0;
  c->no_header_reply = (*pf1 & SMFIP_NR_HDR) != 0;
  *pf2 = 0;
  *pf3 = 0;
  return SMFIS_CONTINUE;
}

sfsistat on_connect_unguarded(SMFICTX* ctx, char*, _SOCK_ADDR*) {
  Connection* c = ensure_connection(ctx);
  if (!c) return SMFIS_TEMPFAIL;
  c->note_mta_version(ctx);
  return SMFIS_CONTINUE;
}

sfsistat on_helo(SMFICTX*, char*) { return SMFIS_CONTINUE; }

sfsistat on_envfrom_unguarded(SMFICTX* ctx, char**) {
  Connection* c = ensure_connection(ctx);
  if (!c) return SMFIS_TEMPFAIL;
  c->reset_message();
  c->open_message();
  c->note_queue_id(ctx);
  return SMFIS_CONTINUE;
}

// Spools one header field; false (logged) when it cannot be.
bool spool_field(Connection& c, const char* name, const char* value) {
  if (c.header_failed) return false;
  // A header beyond what the milter holds in memory to work out its edits
  // is refused for now, before more of it is spooled.
  c.header_bytes += (name ? std::strlen(name) : 0) + (value ? std::strlen(value) : 0) + 3;
  if (++c.header_fields > kFieldLimit || c.header_bytes > kHeaderLimit) {
    c.log().failure("refused for now: the header has more than " + (c.header_fields > kFieldLimit
                                                                        ? std::to_string(kFieldLimit) + " fields"
                                                                        : std::to_string(kHeaderLimit) + " bytes"));
    c.header_failed = true;
    return false;
  }
  MessageSpool* spool = c.spool();
  if (spool && spool->add_field(name ? name : "", value ? value : "", !c.keep_leading_space)) return true;
  if (spool && spool->error() == EINVAL)
    c.log().failure(std::string("a header field name the filter cannot keep: ") + (name ? name : ""));
  else if (spool)
    c.fail_errno("cannot write the spool file", spool->error());
  c.header_failed = true;
  return false;
}

sfsistat on_header_unguarded(SMFICTX* ctx, char* name, char* value) {
  Connection* c = ensure_connection(ctx);
  if (!c) return SMFIS_TEMPFAIL;
  const bool spooled = spool_field(*c, name, value);
  if (c->no_header_reply) return SMFIS_NOREPLY;  // a failure is answered at the end of the header
  return spooled ? SMFIS_CONTINUE : temp_failure(ctx);
}

sfsistat on_eoh_unguarded(SMFICTX* ctx) {
  Connection* c = ensure_connection(ctx);
  if (!c) return SMFIS_TEMPFAIL;
  c->note_queue_id(ctx);
  if (c->header_failed) return temp_failure(ctx);
  MessageSpool* spool = c->spool();
  if (!spool) return temp_failure(ctx);
  if (!spool->end_header()) {
    c->fail_errno("cannot write the spool file", spool->error());
    return temp_failure(ctx);
  }
  return SMFIS_CONTINUE;
}

sfsistat on_body_unguarded(SMFICTX* ctx, unsigned char* data, std::size_t size) {
  Connection* c = ensure_connection(ctx);
  if (!c) return SMFIS_TEMPFAIL;
  MessageSpool* spool = c->spool();
  if (!spool) return temp_failure(ctx);
  if (!spool->add_body(std::string_view(reinterpret_cast<const char*>(data), size))) {
    c->fail_errno("cannot write the spool file", spool->error());
    return temp_failure(ctx);
  }
  return SMFIS_CONTINUE;
}

sfsistat on_eom_unguarded(SMFICTX* ctx) {
  Connection* c = ensure_connection(ctx);
  if (!c) return SMFIS_TEMPFAIL;
  const sfsistat result = c->end_of_message(ctx);
  c->summarise();
  c->reset_message();
  return result;
}

sfsistat on_abort_unguarded(SMFICTX* ctx) {
  if (Connection* c = connection(ctx)) c->reset_message();
  return SMFIS_CONTINUE;
}

sfsistat on_close_unguarded(SMFICTX* ctx) {
  std::unique_ptr<Connection> owned(connection(ctx));
  smfi_setpriv(ctx, nullptr);
  return SMFIS_CONTINUE;
}

// No exception may cross into libmilter's C code: running out of memory in
// a callback answers with a temporary failure, and the message at hand (if
// any) gets its summary line, outcome failed.
template <auto Callback, class... Args>
sfsistat guarded(SMFICTX* ctx, Args... args) noexcept {
  try {
    return Callback(ctx, args...);
  } catch (...) {
    if (Connection* c = connection(ctx)) c->fail_message();
    return SMFIS_TEMPFAIL;
  }
}

}  // namespace

smfiDesc milter_description(const MilterOptions& options) {
  g_options = &options;
  smfiDesc d{};
  d.xxfi_name = kFilterName;
  d.xxfi_version = SMFI_VERSION;
  d.xxfi_flags = kActions;
  d.xxfi_connect = guarded<on_connect_unguarded, char*, _SOCK_ADDR*>;
  d.xxfi_helo = on_helo;
  d.xxfi_envfrom = guarded<on_envfrom_unguarded, char**>;
  d.xxfi_header = guarded<on_header_unguarded, char*, char*>;
  d.xxfi_eoh = guarded<on_eoh_unguarded>;
  d.xxfi_body = guarded<on_body_unguarded, unsigned char*, std::size_t>;
  d.xxfi_eom = guarded<on_eom_unguarded>;
  d.xxfi_abort = guarded<on_abort_unguarded>;
  d.xxfi_close = guarded<on_close_unguarded>;
  d.xxfi_negotiate = guarded<on_negotiate_unguarded, unsigned long, unsigned long, unsigned long, unsigned long,
                             unsigned long*, unsigned long*, unsigned long*, unsigned long*>;
  return d;
}

}  // namespace qm
