#!/bin/sh
# quillmoth-milter in a real Postfix: a throwaway instance whose smtpd
# listens on loopback and hands every message (SMTP and sendmail alike) to
# the milter on a unix socket in the test's directory, with
# milter_default_action = tempfail; mail is delivered by local(8) into a
# Maildir per case. What arrives is compared byte for byte with what the
# program makes of the same message (after dropping the fields Postfix adds
# on the way: Received, Return-Path, X-Original-To, Delivered-To). A refused or failed
# message must be answered in the SMTP dialogue and never delivered.
#
# Usage: sh milter_postfix_test.sh PATH-OF-quillmoth (the milter is the
# quillmoth-milter beside it). Needs root, postfix and swaks; the smtpd
# port is $QM_POSTFIX_PORT or 2725.
. "$(dirname "$0")/lib.sh"

milter=$(dirname "$quillmoth")/quillmoth-milter
[ -x "$milter" ] || skip "no $milter (built only when libmilter-dev is installed); milter integration not tested"
[ -x "$quillmoth" ] || skip "no $quillmoth; build it first"
. "$here/postfix_lib.sh"
. "$here/milter_lib.sh"
reason=$(pf_unavailable) && skip "$reason"

# The Postfix tests and benchmarks of this machine share ports and
# /etc/postfix/main.cf: one at a time (a lock held too long is a failure).
pf_lock || { echo "FAIL: another Postfix test holds $pf_lock_file"; exit 1; }

milter_pid=
cleanup() {
  stop_milter
  pf_cleanup
  rm -rf "$work"
}
trap cleanup EXIT

# Postfix's daemons (user postfix) reach the milter socket and local(8)
# (user nobody) the Maildirs under $work. The milter runs as nobody with
# its socket in group postfix, as a site would run it.
chmod 755 "$work"
sock=$work/milter.sock
mkdir -m 700 "$work/spool" && chown nobody "$work/spool"

# start_milter LOG: starts the milter in the foreground as a child of the
# script, on $sock, and waits for its socket (a new one, when a stale one
# was left behind). With QM_ULIMIT_F set, under that file-size limit.
start_milter() {
  milter_log=$1
  stale=$(stat -c '%i %z' "$sock" 2>/dev/null) # inode numbers are reused
  (
    [ -n "${QM_ULIMIT_F:-}" ] && ulimit -f "$QM_ULIMIT_F"
    exec "$milter" -f -c "$work/quillmoth.conf" -p "unix:$sock" -u nobody:postfix -T "$work/spool"
  ) > "$milter_log" 2>&1 &
  milter_pid=$!
  i=0
  while [ $i -lt 50 ]; do
    [ -S "$sock" ] && [ "$(stat -c '%i %z' "$sock")" != "$stale" ] && return 0
    kill -0 "$milter_pid" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  fail "the milter did not open ${stale:+(replacing the stale socket) }$sock; its output:"
  cat "$milter_log"
  stop_milter
  return 1
}

# begin_case NAME / end_case: a failing case (every case with QM_VERBOSE
# set) prints what Postfix and the milter logged while it ran.
begin_case() {
  case_name=$1
  case_failures=$failures
  case_log_offset=$(wc -c < "$pf_log" 2>/dev/null || echo 0)
  case_milter_offset=$(wc -c < "$milter_log" 2>/dev/null || echo 0)
  summary_offset=$case_milter_offset
}
end_case() {
  [ "$failures" = "$case_failures" ] && [ -z "${QM_VERBOSE:-}" ] && return 0
  echo "--- Postfix logged during \"$case_name\":"
  tail -c +$((case_log_offset + 1)) "$pf_log"
  echo "--- the milter printed:"
  tail -c +$((case_milter_offset + 1)) "$milter_log" 2>/dev/null
  echo "---"
}

# For milter_lib.sh. The fields Postfix puts in front of the message
# (Return-Path, X-Original-To, Delivered-To, Received, each with its
# continuation lines) are removed.
mta_domain=$pf_domain
mta_fields_removed() {
  awk 'lead && /^(Return-Path|Delivered-To|X-Original-To|Received):/ { skip = 1; next }
       lead && skip && /^[ \t]/ { next }
       { lead = 0; print }' lead=1 "$1"
}
mta_maildir() { echo "$pf_dir/mail/$1/Maildir"; }
mta_queue_id() { sed -n 's/^<-  250 .*queued as \([0-9A-Za-z]*\).*/\1/p' "$transcript"; }

# Fixtures: a plain letter with no attachment (4 KB, so that it outgrows
# a 512-byte file-size limit), one carrying a name banned with /k.
{
  printf '%s\n' "From: Alice Example <alice@example.org>" "To: Bob Example <bob@example.net>" \
    "Subject: Minutes of the meeting" "Date: Tue, 22 Dec 2026 10:00:00 +0100" \
    "Message-ID: <20261222.4712@mail.example.org>" "MIME-Version: 1.0" \
    "Content-Type: text/plain; charset=us-ascii" "" "Hi Bob,"
  i=0
  while [ $i -lt 60 ]; do
    echo "line $i of the minutes, nothing attached to this letter at all."
    i=$((i + 1))
  done
} > "$work/clean.eml"
sed -e 's/setup\.exe/invoice.zip/g' -e 's/^Subject: .*/Subject: Your invoice/' \
  "$here/setup-exe.eml" > "$work/banned.eml"
printf 'banned_files invoice.zip/k\n' > "$work/quillmoth.conf"

# The instance: a mailbox per case, both milter lists on the socket.
pf_setup "$work/postfix" "${QM_POSTFIX_PORT:-2725}" || exit 1
mta_port=$pf_port
for box in exe clean banned failing down injected big stamp1 stamps stampsexe stampsinj manystamps; do
  pf_add_mailbox "$box" || exit 1
done
pf_main_cf "smtpd_milters = unix:$sock" 'non_smtpd_milters = $smtpd_milters' \
  "milter_default_action = tempfail" "milter_connect_timeout = 10s" \
  "milter_command_timeout = 10s" "milter_content_timeout = 30s" \
  "message_size_limit = 0" "mailbox_size_limit = 0" || exit 1
pf_allow_alternate_config || exit 1
pf_start || { pf_print_log; exit 1; }

start_milter "$work/milter.log" || exit 1
check_status "the milter's socket (mode owner:group)" "660 nobody:postfix" "$(stat -c '%a %U:%G' "$sock")"
check_status "the milter's user ids (real effective saved)" "$(id -u nobody) $(id -u nobody) $(id -u nobody)" \
  "$(awk '/^Uid:/ { print $2, $3, $4 }' "/proc/$milter_pid/status")"

# An .exe attachment: accepted, delivered renamed and stamped.
begin_case "exe attachment"
send exe "$here/setup-exe.eml"
check_status "exe attachment: swaks" 0 "$status"
if pf_wait_delivered "to=<exe@" && check_delivered_once "exe attachment" "$pf_dir/mail/exe/Maildir"; then
  check_arrived_whole "exe attachment" "$delivered"
  check_filtered_setup_exe "exe attachment" "$delivered"
  check_as_program "exe attachment" "$delivered" "$here/setup-exe.eml"
fi
check_summary "exe attachment" 'message_id="<20261222.4711@mail.example.org>" outcome=filtered filtered=2 renamed=1 deleted=1 banned=0 exec=1 rename="setup.exe" delete="[encoded attachment body]"'
end_case

# A clean message: exactly the two stamp fields added.
begin_case "clean message"
send clean "$work/clean.eml"
check_status "clean message: swaks" 0 "$status"
if pf_wait_delivered "to=<clean@" && check_delivered_once "clean message" "$pf_dir/mail/clean/Maildir"; then
  check_stamped_only "clean message" "$delivered" "$work/clean.eml"
fi
end_case

# A kill: refused in the SMTP dialogue with the fixed text.
begin_case "banned attachment (kill)"
send banned "$work/banned.eml"
check_refused "banned attachment" banned \
  "550 5\.7\.1 Message refused: it carries an attachment the site does not accept"
check_summary "banned attachment" 'message_id="<20261222.4711@mail.example.org>" outcome=killed filtered=1 renamed=0 deleted=0 banned=1 exec=0'
end_case

# Injected with sendmail: filtered by non_smtpd_milters on the way in.
begin_case "sendmail injection"
sendmail -C "$pf_etc" -f bob@example.org "injected@$pf_domain" < "$here/setup-exe.eml"
check_status "sendmail injection: sendmail" 0 "$?"
if pf_wait_delivered "to=<injected@" && check_delivered_once "sendmail injection" "$pf_dir/mail/injected/Maildir"; then
  check_filtered_setup_exe "sendmail injection" "$delivered"
  check_as_program "sendmail injection" "$delivered" "$here/setup-exe.eml"
fi
end_case

# Old stamps, renamed where they stand while the new ones go to the end:
# Postfix counts its own Received field in insert positions, so each lands
# one field off unless the milter counts as Postfix does. One old stamp,
# several among other fields (the first and last field too), several with
# an attachment renamed (Subject changed as well), and through sendmail.
# msg_with_fields FILE FIELD...: a short letter with these header fields.
msg_with_fields() {
  out=$1
  shift
  { printf '%s\n' "$@" ""; printf 'Hi,\nnothing attached.\n'; } > "$out"
}
msg_with_fields "$work/stamp1.eml" "From: Alice <alice@example.org>" "To: bob@example.net" \
  "X-Filtered-With: quillmoth 1.2.3" "Subject: one old stamp" "Date: Tue, 22 Dec 2026 10:00:00 +0100" \
  "Message-ID: <stamp1@example.org>"
msg_with_fields "$work/stamps.eml" "X-QuillMoth-Info: mode=badlist action=rename count=1" \
  "From: Alice <alice@example.org>" "X-Filtered-With: quillmoth 1.2.3" "To: bob@example.net" \
  "x-filtered-with: quillmoth 1.0" "Subject: several old stamps" "Date: Tue, 22 Dec 2026 10:00:00 +0100" \
  "Message-ID: <stamps@example.org>" "X-QuillMoth-Info: mode=all action=rename count=0"
{
  printf '%s\n' "X-Filtered-With: quillmoth 1.2.3" "X-QuillMoth-Info: mode=badlist action=rename count=0"
  cat "$here/setup-exe.eml"
} > "$work/stampsexe.eml"
for case in "one old stamp:stamp1:stamp1" "several old stamps:stamps:stamps" \
  "old stamps and an attachment renamed:stampsexe:stampsexe"; do
  what=${case%%:*}
  box=${case#*:}
  box=${box%%:*}
  begin_case "$what"
  send "$box" "$work/${case##*:}.eml"
  check_status "$what: swaks" 0 "$status"
  if pf_wait_delivered "to=<$box@" && check_delivered_once "$what" "$pf_dir/mail/$box/Maildir"; then
    check_as_program "$what" "$delivered" "$work/${case##*:}.eml"
  fi
  end_case
done
begin_case "old stamps through sendmail"
sendmail -C "$pf_etc" -f bob@example.org "stampsinj@$pf_domain" < "$work/stamps.eml"
check_status "old stamps through sendmail: sendmail" 0 "$?"
if pf_wait_delivered "to=<stampsinj@" && check_delivered_once "old stamps through sendmail" "$pf_dir/mail/stampsinj/Maildir"; then
  check_as_program "old stamps through sendmail" "$delivered" "$work/stamps.eml"
fi
end_case

# 4,500 old stamps: renamed one by one, more edits than Postfix takes (it
# refused 141 made from the top down, and its local(8) takes a queue file
# with 5,000 edits for corrupt); the milter adds the lower header anew.
begin_case "4500 old stamps"
{
  printf '%s\n' "From: Alice <alice@example.org>" "To: bob@example.net" "Subject: many old stamps" \
    "Date: Tue, 22 Dec 2026 10:00:00 +0100" "Message-ID: <many@example.org>"
  i=0
  while [ $i -lt 4500 ]; do
    echo "X-Filtered-With: $i"
    i=$((i + 1))
  done
  printf '%s\n' "Reply-To: alice@example.org" "" "Hi,"
} > "$work/manystamps.eml"
send manystamps "$work/manystamps.eml"
check_status "4500 old stamps: swaks" 0 "$status"
if pf_wait_delivered "to=<manystamps@" 60 && check_delivered_once "4500 old stamps" "$pf_dir/mail/manystamps/Maildir"; then
  check_as_program "4500 old stamps" "$delivered" "$work/manystamps.eml"
fi
end_case

# A 50 MB message whose attachment is renamed (so the whole body is
# replaced): the milter's peak memory stays where a small message left it.
begin_case "50 MB message"
{
  sed '/^--frontier--$/,$d' "$here/setup-exe.eml"
  printf '%s\n' "--frontier" 'Content-Type: application/octet-stream; name="big.exe"' \
    "Content-Transfer-Encoding: base64" 'Content-Disposition: attachment; filename="big.exe"' ""
  head -c 38000000 /dev/zero | tr '\0' 'x' | base64 -w 76
  printf '%s\n' "" "--frontier--"
} > "$work/big.eml"
small_hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$milter_pid/status")
send big "$work/big.eml"
check_status "50 MB message: swaks" 0 "$status"
big_hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$milter_pid/status")
if [ -n "$big_hwm" ] && ldd "$milter" 2>/dev/null | grep -q libasan; then
  # AddressSanitizer keeps freed memory aside, so peak memory says nothing
  # about the milter there; the plain build checks it.
  echo "milter peak memory: not checked in a sanitizer build ($small_hwm KiB, then $big_hwm KiB)"
elif [ -n "$big_hwm" ]; then
  echo "milter peak memory: $small_hwm KiB after the small messages, $big_hwm KiB after 50 MB"
  [ "$big_hwm" -lt 16384 ] || fail "50 MB message: the milter's peak memory is $big_hwm KiB (limit 16 MiB)"
  [ $((big_hwm - small_hwm)) -lt 4096 ] || fail "50 MB message: the milter's peak memory grew from $small_hwm to $big_hwm KiB"
else
  fail "50 MB message: the milter is gone"
fi
if pf_wait_delivered "to=<big@" 60 && check_delivered_once "50 MB message" "$pf_dir/mail/big/Maildir"; then
  check_as_program "50 MB message" "$delivered" "$work/big.eml"
fi
rm -f "$work/big.eml" "$work/expected" "$work/delivered"
end_case

# The milter not running (its socket left behind): Postfix answers 451 at
# once and keeps nothing.
stop_milter
begin_case "milter not running"
send down "$work/clean.eml"
check_refused "milter not running" down "451 4\.7\.1"
end_case

# A failure inside the milter: under a 512-byte file-size limit its spool
# writes fail with EFBIG; it answers tempfail and lives on. It starts over
# the stale socket of the one before.
QM_ULIMIT_F=1 start_milter "$work/milter-failing.log" || exit 1
begin_case "spool write failure"
send failing "$work/clean.eml"
check_refused "spool write failure" failing "451 4\.(7\.1|3\.0)"
kill -0 "$milter_pid" 2>/dev/null || fail "spool write failure: the milter died instead of answering tempfail"
check_text "spool write failure: the milter's log" "$milter_log" "File too large"
check_summary "spool write failure" 'outcome=failed filtered=0 renamed=0 deleted=0 banned=0 exec=0'
end_case
stop_milter

[ -z "$(pf_queue_ids)" ] || { fail "messages left in the queue:"; postqueue -c "$pf_etc" -p; }

finish
