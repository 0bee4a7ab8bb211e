#!/bin/sh
# Postfix runs quillmoth as the content filter of the README and
# quillmoth(1): a pipe(8) service, as the unprivileged user `filter`, that
# re-injects the filtered message with -p /usr/sbin/sendmail. The test
# starts a throwaway Postfix of its own (postfix_lib.sh) on 127.0.0.1 and
# sends over SMTP with swaks:
#  - a message with an .exe attachment arrives renamed, stamped, with the
#    Subject prefix; a clean one arrives unchanged but for the stamp lines;
#    a null sender and two recipients go through;
#  - exit 255 (a broken configuration file): bounced, the program's message
#    in the bounce;
#  - exit 75 (the -p command cannot be run): deferred and kept in the
#    queue, nothing delivered; after the fault is mended (postfix reload,
#    postqueue -f) delivered, filtered;
#  - exit 77 (-e): bounced AND delivered, since the re-injection came first.
# Needs root, postfix, swaks and the user `filter` (make deps installs them);
# skipped otherwise. The one change outside the scratch directory is the
# alternate_config_directories line in /etc/postfix/main.cf, removed again.
. "$(dirname "$0")/lib.sh"
. "$here/postfix_lib.sh"

reason=$(pf_unavailable) && skip "$reason"
id filter >/dev/null 2>&1 ||
  skip "no user 'filter' to run the content filter as (useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin filter; make deps does it); Postfix integration not tested"
command -v runuser >/dev/null 2>&1 || skip "runuser (util-linux) is missing; Postfix integration not tested"

pf_lock || { echo "FAIL: cannot run Postfix now"; exit 1; }
on_exit pf_cleanup

# The program and its configuration where the user filter can reach them:
# the checkout may lie below a directory that only root can enter.
chmod 755 "$work"
mkdir -m 755 "$work/bin"
cp "$quillmoth" "$work/bin/quillmoth" && chmod 755 "$work/bin/quillmoth" || exit 1
conf=$work/bin/quillmoth.conf
: > "$conf" && chmod 644 "$conf"
runuser -u filter -- "$work/bin/quillmoth" -c "$conf" -s 2>/dev/null ||
  { echo "FAIL: the user filter cannot run $work/bin/quillmoth (is TMPDIR=${TMPDIR:-/tmp} open to others?)"; exit 1; }

# The recipe as the README shows it: the pipe(8) service, one line with the
# continuation lines joined, and the content_filter of the smtpd line. The
# manual page must show the same.
readme_service=$(awk '/^quillmoth unix/ { on = 1; printf "%s", $0; next }
  on && /^[ \t]/ { printf " %s", $0; next } on { exit }' "$source_dir/README.md" | tr -s ' \t' '  ')
man_service=$(sed 's/\\-/-/g' "$source_dir/man/quillmoth.1" | awk '/^quillmoth unix/ { on = 1; printf "%s", $0; next }
  on && /^[ \t]/ { printf " %s", $0; next } on { exit }' | tr -s ' \t' '  ')
content_filter=$(sed -n 's/^  -o content_filter=\([^ ]*\)$/\1/p' "$source_dir/README.md")
case $readme_service in
  "quillmoth unix "*"argv=/usr/local/bin/quillmoth "*) ;;
  *) echo "FAIL: no \"quillmoth unix ... argv=/usr/local/bin/quillmoth\" service in README.md"; exit 1 ;;
esac
[ "$man_service" = "$readme_service" ] ||
  fail "the Postfix service of quillmoth(1) differs from the README's: \"$man_service\", README: \"$readme_service\""
[ "$content_filter" = quillmoth:dummy ] ||
  fail "README.md: the smtpd line's content_filter is \"$content_filter\", expected quillmoth:dummy"

# filter_service OPTIONS [PIPE-COMMAND]: the README's service, with the
# program of this build and its configuration (-c), OPTIONS added and, when
# given, another -p command in place of /usr/sbin/sendmail.
filter_service() {
  entry=$(printf '%s\n' "$readme_service" |
    sed "s|argv=/usr/local/bin/quillmoth |argv=$work/bin/quillmoth -c $conf $1 |")
  [ -n "${2:-}" ] && entry=$(printf '%s\n' "$entry" | sed "s| -p /usr/sbin/sendmail | -p $2 |")
  pf_master_service "quillmoth/unix = $entry"
}

pf_setup "$work/postfix" || exit 1
for box in alice bob carol dave erin frank grace sender sender255 sender77; do
  pf_add_mailbox $box || exit 1
done
pf_smtpd_option "content_filter=$content_filter"
filter_service "" || exit 1
pf_allow_alternate_config || exit 1
pf_start || { pf_print_log; exit 1; }

# logged WHAT BOX...: prints what Postfix logged for the messages to the
# mailboxes BOX (the failure paths show it that way on every run).
logged() {
  what=$1
  shift
  echo "$what: Postfix logged:"
  grep -E "to=<($(echo "$*" | tr ' ' '|'))@" "$pf_log" | sed 's/^[^]]*]: /  /'
}

# send WHAT FROM TO[,TO] FILE
send() {
  pf_send "$work/swaks.$(echo "$1" | tr -c 'a-z0-9\n' '-')" "$2" "$3" "$4" ||
    { fail "$1: the message was not accepted"; }
}

# How long to wait for Postfix to do something: after the first time it
# did not, only briefly, so that a broken run still ends soon.
patience=20
impatient() {
  patience=3
}

# wait_for WHAT PATTERN [COUNT]: the log gets COUNT lines matching PATTERN.
wait_for() {
  pf_wait_log "$2" "$patience" "${3:-1}" > /dev/null ||
    { fail "$1: no log line /$2/ within $patience s"; impatient; }
}

# queue_empty WHAT
queue_empty() {
  pf_wait_queue_empty "$patience" > /dev/null || { fail "$1: mail left in the queue"; impatient; }
}

# maildir BOX: the Maildir of mailbox BOX, for lib.sh's checks.
maildir() {
  echo "$pf_dir/mail/$1/Maildir"
}

domain=$pf_domain

# A clean message, which must arrive as it was sent but for the two stamp
# lines at the end of its header (and the trace lines Postfix adds on top).
cp "$here/clean.eml" "$work/clean.eml"
{
  sed -n '/^$/q;p' "$work/clean.eml"
  echo "X-Filtered-With: quillmoth 1.2.4"
  echo "X-QuillMoth-Info: mode=badlist action=rename count=0"
  sed -n '/^$/,$p' "$work/clean.eml"
} > "$work/clean.expected"

# without_trace FILE: FILE without the header lines Postfix adds in front
# (Return-Path, Delivered-To, X-Original-To, Received with its
# continuation lines).
without_trace() {
  awk 'body { print; next }
    /^$/ { body = 1; print; next }
    /^(Return-Path|Delivered-To|X-Original-To|Received):/ { skip = 1; next }
    skip && /^[ \t]/ { next }
    { skip = 0; print }' "$1"
}

# --- The recipe: filtered delivery, clean delivery, null sender with two
# recipients.
send "filtered delivery" "sender@$domain" "alice@$domain" "$here/setup-exe.eml"
send "clean delivery" "sender@$domain" "bob@$domain" "$work/clean.eml"
send "null sender, two recipients" "<>" "carol@$domain,dave@$domain" "$here/setup-exe.eml"
wait_for "the recipe" "to=<(alice|bob|carol|dave)@$domain>, relay=local, .*status=sent" 4
wait_for "the recipe" "relay=quillmoth, .*status=sent \(delivered via quillmoth service\)" 3
queue_empty "the recipe"

if check_delivered_once "filtered delivery" "$(maildir alice)"; then
  check_arrived_whole "filtered delivery" "$delivered"
  check_filtered_setup_exe "filtered delivery" "$delivered"
  check_line "filtered delivery" "$delivered" "Return-Path: <sender@$domain>"
fi
if check_delivered_once "clean delivery" "$(maildir bob)"; then
  without_trace "$delivered" > "$work/clean.got"
  if ! cmp -s "$work/clean.expected" "$work/clean.got"; then
    fail "clean delivery: the message changed on the way (beyond the stamp and trace lines):"
    diff "$work/clean.expected" "$work/clean.got"
  fi
fi
for box in carol dave; do
  if check_delivered_once "null sender, two recipients ($box)" "$(maildir $box)"; then
    check_filtered_setup_exe "null sender, two recipients ($box)" "$delivered"
    check_line "null sender, two recipients ($box)" "$delivered" "Return-Path: <>"
  fi
done
# Both recipients in one run of the filter (one sendmail with both).
wait_for "null sender, two recipients" "from=<>, .*nrcpt=2 "

# --- Exit 255: a configuration file that cannot be read. pipe(8) bounces
# the message with the program's output.
echo "no_such_directive yes" > "$conf"
send "exit 255" "sender255@$domain" "erin@$domain" "$here/setup-exe.eml"
wait_for "exit 255" "to=<erin@$domain>, relay=quillmoth, .*status=bounced \(Command died with status 255: .*Configuration file syntax error"
wait_for "exit 255" "to=<sender255@$domain>, relay=local, .*status=sent"
check_nothing_delivered "exit 255" "$(maildir erin)"
if check_delivered_once "exit 255: the bounce" "$(maildir sender255)"; then
  check_text "exit 255: the bounce" "$delivered" "<erin@$domain>: Command died with status 255"
  check_text "exit 255: the bounce" "$delivered" "Configuration file syntax error, line 1"
  check_line "exit 255: the bounce" "$delivered" "Subject: Undelivered Mail Returned to Sender"
fi
logged "exit 255" erin sender255
: > "$conf"

# --- Exit 75: the -p command cannot be run (a wrong path in master.cf).
# Deferred, kept, nothing delivered; delivered once the service is mended.
filter_service "" "$work/bin/no-such-sendmail" && pf_reload || fail "exit 75: changing the service (postconf -M, postfix reload) failed"
send "exit 75" "sender@$domain" "frank@$domain" "$here/setup-exe.eml"
wait_for "exit 75" "to=<frank@$domain>, relay=quillmoth, .*status=deferred \(temporary failure. Command output: Error executing pipe command"
pf_wait_queued deferred 1 "$patience" > /dev/null ||
  { fail "exit 75: the message is not in the deferred queue"; impatient; }
queued=$(pf_queue_ids deferred)
[ -n "$queued" ] && [ -n "$(find "$pf_spool/deferred" -type f -name "$queued")" ] ||
  { fail "exit 75: no deferred queue file \"$queued\""; }
check_nothing_delivered "exit 75" "$(maildir frank)"
filter_service "" && pf_reload || fail "exit 75: changing the service (postconf -M, postfix reload) failed"
pf_flush || fail "exit 75: postqueue -f failed"
wait_for "exit 75, mended" "to=<frank@$domain>, relay=local, .*status=sent"
logged "exit 75, mended" frank
queue_empty "exit 75, mended"
if check_delivered_once "exit 75, mended" "$(maildir frank)"; then
  check_arrived_whole "exit 75, mended" "$delivered"
  check_filtered_setup_exe "exit 75, mended" "$delivered"
fi

# --- Exit 77 (-e): the filtered message was re-injected before the 77,
# which pipe(8) takes for EX_NOPERM: delivered, and bounced as well.
filter_service "-e" && pf_reload || fail "exit 77: changing the service (postconf -M, postfix reload) failed"
send "exit 77" "sender77@$domain" "grace@$domain" "$here/setup-exe.eml"
wait_for "exit 77" "to=<grace@$domain>, relay=quillmoth, .*status=bounced \(permission denied"
wait_for "exit 77" "to=<grace@$domain>, relay=local, .*status=sent"
wait_for "exit 77" "to=<sender77@$domain>, relay=local, .*status=sent"
if check_delivered_once "exit 77: delivered" "$(maildir grace)"; then
  check_filtered_setup_exe "exit 77: delivered" "$delivered"
fi
if check_delivered_once "exit 77: bounced" "$(maildir sender77)"; then
  check_text "exit 77: bounced" "$delivered" "<grace@$domain>: permission denied"
fi
logged "exit 77" grace sender77

queue_empty "at the end"
check_nothing_delivered "no stray bounces" "$(maildir sender)"

# Any failure: the whole log, to see what Postfix made of it.
[ "$failures" = 0 ] || pf_print_log
pf_stop || fail "Postfix did not stop by itself"
finish
