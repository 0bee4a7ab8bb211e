#include "filter/content_scan.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/embedded_archive.h"
#include "archive/sandbox.h"
#include "archive/zip_reader.h"
#include "filter/body_deletion.h"
#include "policy/entry_name.h"
#include "policy/events.h"
#include "policy/match.h"
#include "util/file_types.h"
#include "util/strings.h"

namespace qm {

namespace {

constexpr std::string_view kExecutableEvent = "[encoded attachment body]";

// Lines looked at for a signature at their start: from the line that ends a
// header, that line included, and after a begin line, that line not included.
constexpr int kHeaderWindow = 10;
constexpr int kBeginWindow = 5;

bool checks_executables(const Settings& s) { return s.delete_exe == YesNo::yes || s.kill_exe == YesNo::yes; }

// The encodings of the bytes "MZ" followed by any third byte: base64 at the
// start of a line, uuencode after the line's length character.
bool base64_executable(std::string_view line) {
  return line.size() >= 3 && line[0] == 'T' && line[1] == 'V' && line[2] >= 'o' && line[2] <= 'r';
}

bool uuencoded_executable(std::string_view line) {
  return line.size() >= 4 && line[1] == '3' && line[2] == '5' && line[3] >= 'H' && line[3] <= 'K';
}

void stop_checking(FilterPassState& pass) {
  pass.inspection.probe.stop();
  pass.exe_check_lines = 0;
}

// A body begins: its decoded start and its first lines are checked, unless
// the attachment's own name already put it into deletion. A header that
// names two encodings has its body decoded in both (`other`: the second).
void arm_check(const RunState& run, FilterPassState& pass, BodyEncoding encoding, BodyEncoding other, int window, bool uu) {
  stop_checking(pass);
  if (!checks_executables(run.settings) || pass.body_state == BodyState::delete_pending) return;
#ifdef QM_EARLIER_REPEATED_FIELDS
  other = encoding;  // the first field alone
#endif
  pass.inspection.probe.start(encoding, other);
  pass.inspection.uu_window = uu;
  pass.exe_check_lines = window;
}

// A base64 or quoted-printable text body is watched for what a reader that
// decodes it would read as a message or a uuencoded file.
void arm_watch(FilterPassState& pass) {
  // A header block found inside the watched text ends: the text goes on.
  if (pass.inspection.watch.active()) return;
  // The first field's encoding, or the last's when only that one hides the bytes.
  const auto hides = [](BodyEncoding e) { return e == BodyEncoding::base64 || e == BodyEncoding::quoted_printable; };
  BodyEncoding encoding = pass.structure.encoding();
  if (!hides(encoding)) encoding = pass.structure.last_encoding();
  if (!hides(encoding) || pass.body_state != BodyState::copy) return;
  // A text part under either reading of two Content-Type fields.
  const std::string_view type = trim_leading_blanks(pass.structure.media_type());
  if (!type.empty() && !starts_with_nocase(type, "text/") && !pass.structure.any_later_text()) return;
  pass.inspection.watched_body = pass.structure.deletion_bounds();
  pass.inspection.watch.start(encoding == BodyEncoding::base64 ? TransferCoding::base64 : TransferCoding::quoted_printable);
}

// The watch saw a message or a begin line in the decoded text: the part is
// an encoded message part and loses its body, as one whose header says so.
// Where no part holds the body (a header block found inside the text settled
// the part), the rest of the watched body is dropped from here on.
void report_encoded_message(RunState& run, FilterPassState& pass) {
  if (pass.findings && pass.findings->body_finding(run, {BodyFindingKind::encoded_message, {}, FilterAction::delete_}))
    return;
  start_body_deletion(pass);
  pass.deletion = pass.inspection.watched_body;
  std::string name(run.settings.generic_name.view());
  name += ".eml";
  record_event(run, FilterAction::delete_, name);
}

// The text watch takes a body piece.
void watch_piece(RunState& run, std::string_view piece, FilterPassState& pass) {
  TextPartWatch& watch = pass.inspection.watch;
  if (pass.body_state != BodyState::copy) {
    watch.stop();
  } else if (watch.feed(piece, pass.line_start)) {
    report_encoded_message(run, pass);
  }
}

void check_executable(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass) {
  InspectionState& st = pass.inspection;
  bool found = false, uu = false;
  if (st.probe.active() && st.probe.feed(piece, pass.line_start) == ExecutableProbe::Verdict::executable) {
    found = true;
    uu = st.uu_window;
  }
  if (pass.exe_check_lines > 0) {
    --pass.exe_check_lines;
    if (!found && base64_executable(text)) {
      found = true;
    } else if (!found && st.uu_window && uuencoded_executable(text)) {
      found = uu = true;
    }
  }
  if (!found) return;
  if (run.settings.kill_exe == YesNo::yes) {
    kill_message(run, kExecutableEvent);
    return;
  }
  if (uu) {
    start_uu_deletion(pass, true);
  } else if (!pass.findings ||
             !pass.findings->body_finding(run, {BodyFindingKind::executable, {}, FilterAction::delete_})) {
    start_body_deletion(pass);
  }
  ++run.counters.exec_count;
  record_event(run, FilterAction::delete_, kExecutableEvent);
}

// With search_zip every body is looked into once it ends: an archive cannot
// be judged before its end (the central directory of a ZIP is there). While
// the body is read only its first 64 KiB are decoded into memory, enough for
// its type; its raw text is in the spool anyway. The rest is decoded on as
// it goes by, through a window that is not kept: the tools find a 7z or RAR
// archive behind other bytes however far in it stands, and a ZIP by its end
// record in the last 64 KiB, so the window is looked through for the one and
// keeps the real tail for the other. Only when the head or the rest shows a
// container is the whole body read back from the spool and decoded, in
// memory up to a few MiB and on into a private temporary file up to 64 MiB
// (util/body_store.h); what lies beyond is not looked at and makes the body
// unchecked. Where the spool cannot be read back, the body is decoded whole
// as it is read. A body that shows no container is judged by its type here.
// A small archive is first looked into here with this project's own readers
// (ZIP, gzip, FAT, all fuzzed) and a small decompression budget, since
// starting a child costs more than a whole small message; whatever needs
// libarchive or more than that budget, and every larger archive, is opened
// in a sandboxed child (archive/sandbox.h).

constexpr std::uint64_t kMaxExpandedPerMessage = std::uint64_t{256} << 20;
constexpr std::size_t kInProcessBytes = std::size_t{1} << 20;         // decoded attachment
constexpr std::uint64_t kInProcessExpanded = std::uint64_t{4} << 20;  // decompressed for it
constexpr std::chrono::milliseconds kInProcessTime{1000};
constexpr std::size_t kHeadBytes = std::size_t{64} << 10;  // decoded while the body is read
constexpr std::size_t kTailBytes = 65557;                  // where the tools look for a ZIP end record
constexpr std::size_t kReadBlock = std::size_t{256} << 10;
constexpr std::string_view kRenameReason = "Can't rename inside archive";
// What stands for the attachment in the path of its entries when it has no name.
constexpr std::string_view kNamelessAttachment = "[attachment]";

TransferCoding coding_of(BodyEncoding encoding) {
  switch (encoding) {
    case BodyEncoding::base64: return TransferCoding::base64;
    case BodyEncoding::quoted_printable: return TransferCoding::quoted_printable;
    case BodyEncoding::uuencode: return TransferCoding::uuencode;
    case BodyEncoding::raw: break;
  }
  return TransferCoding::raw;
}

std::string_view base_name(std::string_view name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The text of an event about a finding: the entry and the path of the
// container it stands in, which the event line puts in quotes as
// `action "x.exe" in "x.zip/inner.zip" in <Message-ID>`.
std::string finding_text(const InspectionState& st, const Finding& f) {
  if (f.container.empty()) return st.attachment_name.empty() ? std::string(kExecutableEvent) : st.attachment_name;
  std::string text = f.name;
  text += "\" in \"";
  text += f.container;
  return text;
}

// A warning line names the finding as the event line does, in quotes.
std::string quoted(std::string_view text) {
  std::string q = "\"";
  q += text;
  q += '"';
  return q;
}

bool on_banned_types(const RunState& run, FileType type) {
  if (!run.settings.banned_types || type == FileType::unknown) return false;
  return !for_each_list_entry(*run.settings.banned_types,
                              [&](std::string_view entry) { return file_type_by_name(entry) != type; });
}

// The point where a finding inside a body acts on the part that holds it:
// the pass renames the part and, under delete, drops its whole body (the
// event is then a rename or a delete of the entry). A body no part holds is
// dropped alone under delete; a rename is then not possible and is reported
// as such. Kill absorbs the message.
// Returns whether the body is dropped (or the message killed).
bool act_on_finding(RunState& run, FilterPassState& pass, FilterAction action, std::string_view name,
                    std::string_view text) {
  switch (action) {
    case FilterAction::kill: kill_message(run, text); return true;
    case FilterAction::delete_:
      if (!pass.findings ||
          !pass.findings->body_finding(run, {BodyFindingKind::archive_entry, name, FilterAction::delete_}))
        pass.inspection.drop_body = true;
      record_event(run, FilterAction::delete_, text);
      return true;
    default:
      if (pass.findings && pass.findings->body_finding(run, {BodyFindingKind::archive_entry, name, action})) {
        record_event(run, action, text);
      } else {
        warn_not_acting(run, kRenameReason, quoted(text));
      }
      return false;
  }
}

// encrypted_archives and unchecked_archives.
bool apply_archive_policy(RunState& run, FilterPassState& pass, ArchivePolicy policy, std::string_view reason,
                          std::string_view name, std::string_view text) {
  switch (policy) {
    case ArchivePolicy::delete_: return act_on_finding(run, pass, FilterAction::delete_, name, text);
    case ArchivePolicy::rename: return act_on_finding(run, pass, FilterAction::rename, name, text);
    default: warn_not_acting(run, reason, quoted(text)); return false;
  }
}

// `deleted` holds the texts of the findings that already dropped the body:
// the same entry is not counted twice (by its name and by its type).
void judge_finding(RunState& run, FilterPassState& pass, const Finding& f, std::vector<std::string>& deleted) {
  InspectionState& st = pass.inspection;
  const std::string text = finding_text(st, f);
  if (std::find(deleted.begin(), deleted.end(), text) != deleted.end()) return;
  bool dropped = false;
  switch (f.kind) {
    case FindingKind::name: {
      const std::string judged = judged_entry_name(base_name(f.name));
      if (judged.empty()) return;
      // The name alone is matched: the entry has no header to rename, and
      // a kill is carried out below, with the entry's path in its event.
      const Verdict verdict = match_name(run, judged, true);
      if (!verdict.matched) return;
      if (verdict.banned) ++run.counters.banned_count;
      dropped = act_on_finding(run, pass, verdict.action, f.name, text);
      break;
    }
    case FindingKind::type:
      if (f.type == FileType::exe && checks_executables(run.settings)) {
        FilterAction action = FilterAction::kill;
        if (run.settings.kill_exe != YesNo::yes) {
          action = FilterAction::delete_;
          ++run.counters.exec_count;
        }
        dropped = act_on_finding(run, pass, action, f.name, text);
      } else if (on_banned_types(run, f.type)) {
        ++run.counters.banned_count;
        dropped = act_on_finding(run, pass, run.settings.filter_action, f.name, text);
      }
      break;
    case FindingKind::encrypted:
      dropped = apply_archive_policy(run, pass, run.settings.encrypted_archives, "Encrypted archive", f.name, text);
      break;
    case FindingKind::unchecked: {
      std::string reason = "Archive not checked (";
      reason += f.name;
      reason += ")";
      const std::string where = f.container.empty() ? finding_text(st, f) : f.container;
      apply_archive_policy(run, pass, run.settings.unchecked_archives, reason, where, where);
      return;
    }
  }
  if (dropped) deleted.push_back(text);
}

// Feeds raw body text to the decoder into `sink` (a BodyStore or an
// EmbeddedArchiveScan) line by line (quoted-printable and uuencode follow
// their line structure; the store takes no more than a line's room at a
// time near its limit), or, `in_one`, base64 in one piece, whose lines do
// not matter; `line_start` carries over. (A body read back ends before the
// line that ended it as it was read: a uuencoded one before its end line.)
template <class Sink>
void feed_text(TransferDecoder& decoder, Sink& sink, std::span<const std::uint8_t> text, bool& line_start, bool in_one) {
  const char* p = reinterpret_cast<const char*>(text.data());
  const char* const end = p + text.size();
  if (in_one && decoder.coding() == TransferCoding::base64) {
    sink.commit(decoder.feed({p, text.size()}, line_start, sink.reserve(text.size() + 2)));
    return;
  }
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = nl ? static_cast<const char*>(nl) + 1 : end;
    const std::string_view segment(p, static_cast<std::size_t>(stop - p));
    sink.commit(decoder.feed(segment, line_start, sink.reserve(segment.size() + 2)));
    line_start = nl != nullptr;
    p = stop;
  }
}

// Decodes the whole body anew from the spool into the store.
void decode_from_spool(InspectionState& st, long long end) {
  st.store.clear();
  TransferDecoder decoder;
  decoder.start(st.decoder.coding());
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlock);
  bool line_start = true;
  for (long long at = st.body_start; at < end && !st.store.over_limit();) {
    const std::size_t want = static_cast<std::size_t>(std::min<long long>(end - at, static_cast<long long>(kReadBlock)));
    const std::size_t got = st.spool->read(at, block.get(), want);
    if (got == 0) break;
    feed_text(decoder, st.store, {block.get(), got}, line_start, false);
    at += static_cast<long long>(got);
  }
  st.store.commit(decoder.finish(st.store.reserve(4)));
}

// The end-of-archive block a RAR archive closes with (RAR5, RAR4), as the
// tools write it, among the last bytes: the archive may stand behind a stub
// or junk of any length.
bool ends_like_rar(std::span<const std::uint8_t> bytes) {
  const std::span<const std::uint8_t> end = bytes.last(std::min<std::size_t>(bytes.size(), 512));
  return memmem(end.data(), end.size(), "\x1D\x77\x56\x51\x03\x05\x04\x00", 8) != nullptr ||
         memmem(end.data(), end.size(), "\xC4\x3D\x7B\x00\x40\x07\x00", 7) != nullptr;
}

// Whether `bytes` hold the signature of a ZIP end record.
bool holds_end_record(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  while (end - p >= 4) {
    p = static_cast<const std::uint8_t*>(std::memchr(p, 'P', static_cast<std::size_t>(end - p - 3)));
    if (p == nullptr) return false;
    if (p[1] == 'K' && p[2] == 5 && p[3] == 6) return true;
    ++p;
  }
  return false;
}

// Whether decoded bytes end in a way that shows a container: a ZIP end
// record where the tools look for one, a RAR end block, or a disk image
// footer.
bool tail_of_container(std::span<const std::uint8_t> bytes) {
  if (holds_end_record(bytes.last(std::min(bytes.size(), kTailBytes)))) return true;
  if (ends_like_rar(bytes)) return true;
  TypeSample footer;
  footer.tail = bytes.last(std::min<std::size_t>(bytes.size(), 512));
  return is_container(detect_type(footer));
}

// Whether the body shows a container past its head: a 7z or RAR archive
// behind other bytes anywhere within the first 64 MiB (the tools find one
// however far in it stands), or at its end a ZIP end record where the tools
// look for one, a RAR end block or a disk image footer. The rest of the
// body was decoded through a window as it went by (follow_rest), not kept.
bool rest_shows_container(InspectionState& st) {
  EmbeddedArchiveScan& scan = st.rest_scan;
  scan.commit(st.rest_decoder.finish(scan.reserve(4)));
  scan.finish();
  return scan.found().type != FileType::unknown || tail_of_container(scan.tail());
}

bool archive_behind(std::span<const std::uint8_t> bytes) { return find_embedded_archive(bytes).type != FileType::unknown; }

void judge_body(RunState& run, FilterPassState& pass) {
  InspectionState& st = pass.inspection;
  if (st.head_only) {
    // Only the head is decoded; the rest waits in the spool.
    st.head_only = false;
    const long long end = st.spool->end();
    std::span<const std::uint8_t> head = st.store.view();
    TypeSample sample;
    sample.head = head.first(std::min(head.size(), kTypeHeadBytes));
    const FileType head_type = detect_type(sample);
    // An executable may be a self-extractor with an archive behind its stub:
    // unless executables go anyway, it is looked into whole. Else the head
    // stands for the body: no container anywhere a tool looks.
    const bool stub = head_type == FileType::exe && !checks_executables(run.settings);
    if (end >= 0 &&
        (is_container(head_type) || has_zip_signature(head) || stub || archive_behind(head) || rest_shows_container(st)))
      decode_from_spool(st, end);
  }
  const std::span<const std::uint8_t> bytes = st.store.view();
  std::vector<Finding> findings;
  const FindingSink collect = [&](const Finding& f) { findings.push_back(f); };
  const std::string_view name = st.attachment_name.empty() ? kNamelessAttachment : std::string_view(st.attachment_name);
  if (!bytes.empty()) {
    TypeSample sample;
    sample.head = bytes.first(std::min(bytes.size(), kTypeHeadBytes));
    sample.tail = bytes.last(std::min<std::size_t>(bytes.size(), 512));
    const FileType type = detect_type(sample);
    // (A body judged by its head alone has a head of 64 KiB: has_zip_signature
    // looks at that much.)
    if (is_container(type) || has_zip_signature(bytes) || archive_behind(bytes)) {
      InspectionLimits limits;
      limits.max_expanded = kMaxExpandedPerMessage - std::min(st.expanded, kMaxExpandedPerMessage);
      bool done = false;
      if (bytes.size() <= kInProcessBytes) {
        InspectionLimits quick = limits;
        quick.external_readers = false;
        quick.max_expanded = std::min(limits.max_expanded, kInProcessExpanded);
        quick.deadline = std::chrono::steady_clock::now() + kInProcessTime;
        const InspectionUse use = inspect_content(bytes, name, quick, collect);
        done = !use.needs_child;
        if (done) {
          st.expanded += use.expanded;
        } else {
          findings.clear();
        }
      }
      if (!done) {
        const SandboxResult r = inspect_sandboxed(bytes, name, limits, SandboxLimits{}, collect);
        st.expanded += r.use.expanded;
        if (!r.complete) findings.push_back({FindingKind::unchecked, FileType::unknown, std::string(), r.failure});
      }
    } else if (type != FileType::unknown) {
      findings.push_back({FindingKind::type, type, std::string(), std::string(name)});
    }
  }
  if (st.store.over_limit() || st.store.failed())
    findings.push_back({FindingKind::unchecked, FileType::unknown, std::string(), "decoded size limit"});
  std::vector<std::string> deleted;
  for (const Finding& f : findings) {
    judge_finding(run, pass, f, deleted);
    if (run.killed) return;
  }
}

void close_body(RunState& run, FilterPassState& pass) {
  InspectionState& st = pass.inspection;
  if (!st.collecting) return;
  st.collecting = false;
  if (!st.head_only) st.store.commit(st.decoder.finish(st.store.reserve(4)));
  judge_body(run, pass);
  st.store.clear();
}

// A body begins (after a header, or after a begin line): it is collected
// unless it is already being dropped.
void open_body(RunState& run, FilterPassState& pass, TransferCoding coding, BodyStartMark mark) {
  InspectionState& st = pass.inspection;
  close_body(run, pass);
  if (run.killed) return;
  st.attachment_name.swap(st.pending_name);
  st.pending_name.clear();
  st.mark = BodyStartMark::none;
  if (pass.body_state != BodyState::copy) return;
  st.collecting = true;
  st.head_only = false;
  st.rest_skips_piece = false;
  st.decoder.start(coding);
  st.store.clear();
  st.body_start = -1;
  st.mark = mark;
}

}  // namespace

void inspection_reset(FilterPassState& pass) {
  pass.structure.reset();
  InspectionState& st = pass.inspection;
  st.probe.stop();
  st.watch.stop();
  st.collecting = false;
  st.store.clear();
  st.attachment_name.clear();
  st.pending_name.clear();
  st.mark = BodyStartMark::none;
  st.drop_body = false;
  st.expanded = 0;
  st.zip_header.clear();
}

LineRole inspect_role(RunState& run, std::string_view piece, std::string_view text, FilterPassState& pass, LineRole role) {
  const bool search = run.settings.search_zip == YesNo::yes;
  switch (role) {
    case LineRole::message_header:
    case LineRole::header:
    case LineRole::continuation:
    case LineRole::delimiter:
    case LineRole::closing:
      watch_header_piece(piece, pass, role);
      if (pass.line_start) {
        stop_checking(pass);
        if (search) close_body(run, pass);
        if (run.killed) return role;
      }
      break;
    case LineRole::header_end:
    case LineRole::body_start:
      arm_check(run, pass, pass.structure.encoding(), pass.structure.last_encoding(), kHeaderWindow, false);
      arm_watch(pass);
      if (search) {
        open_body(run, pass, coding_of(pass.structure.encoding()),
                  role == LineRole::header_end ? BodyStartMark::after_piece : BodyStartMark::before_piece);
        if (run.killed) return role;
      }
      break;
    case LineRole::body:
    case LineRole::uu_begin:
    case LineRole::uu_data:
    case LineRole::uu_end: break;
  }
  if (!is_header_role(role) && !is_boundary_role(role) && (pass.exe_check_lines > 0 || pass.inspection.probe.active()))
    check_executable(run, piece, text, pass);
  if (run.killed) return role;
  // Out of line: the collection's frame is not paid by the other pieces.
  if ((search || pass.inspection.watch.active()) && (is_body_role(role) || role == LineRole::body_start))
    inspect_body_piece(run, piece, pass);
  return role;
}

[[gnu::noinline]] void inspect_body_piece(RunState& run, std::string_view piece, FilterPassState& pass) {
  InspectionState& st = pass.inspection;
  if (st.watch.active()) {
    watch_piece(run, piece, pass);
    if (run.killed) return;
  }
  if (!st.collecting) return;
  if (pass.body_state == BodyState::deleting_mime || pass.body_state == BodyState::deleting_uu) {
    // Dropped anyway, for what the executable check found: nothing to judge.
    st.collecting = false;
    st.store.clear();
    return;
  }
  // A uuencoded body ends at its end line (the decoder reads data lines only).
  if (st.decoder.coding() == TransferCoding::uuencode && pass.line_start && is_uu_end_line(piece)) {
    close_body(run, pass);
    return;
  }
  if (st.head_only) return;  // past the head only the end line matters
  st.store.commit(st.decoder.feed(piece, pass.line_start, st.store.reserve(piece.size() + 2)));
  if (st.store.size() >= kHeadBytes && st.spool != nullptr && st.body_start >= 0) {
    // The rest is decoded on from where the head stops, through a window.
    st.rest_decoder = st.decoder;
    st.rest_scan.start(kTailBytes);
    st.rest_scan.feed(st.store.view());
    st.rest_skips_piece = true;
    st.store.commit(st.decoder.finish(st.store.reserve(4)));
    st.head_only = true;
  }
}

void follow_rest_active(FilterPassState& pass, std::string_view bytes, bool line_start) {
  InspectionState& st = pass.inspection;
  if (st.rest_skips_piece) {
    st.rest_skips_piece = false;
    return;
  }
  feed_text(st.rest_decoder, st.rest_scan, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, line_start,
            true);
}

void inspection_finish(RunState& run, FilterPassState& pass) { close_body(run, pass); }

void watch_header_piece_active(std::string_view piece, FilterPassState& pass, LineRole role) {
  TextPartWatch& watch = pass.inspection.watch;
  if (is_header_role(role)) {
    // A header block found in the text is being read: what the watch sees
    // here is acted on at the block's first body line, when the block holds
    // the body (its edits and a drop of the text before it do not mix).
    if (pass.body_state != BodyState::copy) {
      watch.stop();
    } else if (watch.feed(piece, pass.line_start)) {
      watch.tell_later();
    }
  } else if (pass.line_start) {
    // The body ends (a block without a body of its own leaves nothing to drop).
    watch.stop();
  }
}

bool watch_takes_begin_line(RunState& run, std::string_view piece, FilterPassState& pass) {
  TextPartWatch& watch = pass.inspection.watch;
  if (!watch.active()) return false;
  if (watch.coding() == TransferCoding::quoted_printable && piece.find('=') == std::string_view::npos) {
    // The line reads the same decoded: the begin-line step judges its name.
    if (watch.feed_judged_begin_line(piece, pass.line_start)) report_encoded_message(run, pass);
  } else {
    watch_piece(run, piece, pass);
  }
  return pass.body_state != BodyState::copy;
}

void inspection_body_end(RunState& run, FilterPassState& pass) {
  if (run.settings.search_zip == YesNo::yes && pass.line_start) close_body(run, pass);
}

void inspect_begin_line(RunState& run, std::string_view piece, std::string_view name, FilterPassState& pass) {
  const LineRole role = pass.structure.observe(piece, pass.line_start, false);
  keep_piece(pass, piece, role);  // the begin line is written whatever the body state
  arm_check(run, pass, BodyEncoding::uuencode, BodyEncoding::uuencode, kBeginWindow, true);
  if (run.settings.search_zip == YesNo::yes) {
    pass.inspection.pending_name.assign(name);
    open_body(run, pass, TransferCoding::uuencode, BodyStartMark::after_piece);
  }
}

}  // namespace qm
