#!/bin/sh
# quillmoth-milter in a real Sendmail: a throwaway daemon on loopback (an
# unpacked Sendmail, since its packages conflict with postfix) calls the
# milter through INPUT_MAIL_FILTER with F=T (temporary failure when the
# milter is not there) and delivers with procmail into a Maildir per
# recipient. What arrives is compared byte for byte with what the program
# makes of the same message, after dropping the one field Sendmail adds
# (Received). A refused message must be answered in the SMTP dialogue and
# never delivered.
#
# Every sendmail command runs in a mount and UTS namespace of its own with
# a private hosts file that gives the host a dotted name: with an
# unqualified one and no such line in /etc/hosts, Sendmail sleeps a minute
# before it does anything.
#
# Usage: sh milter_sendmail_test.sh PATH-OF-quillmoth (the milter is the
# quillmoth-milter beside it). Needs root, the unpacked Sendmail under
# $QM_SENDMAIL_ROOT (default /opt/quillmoth-test/sendmail; .ci/run puts it
# there), m4, procmail, swaks, unshare and flock. The daemon listens on
# 127.0.0.1:$QM_SENDMAIL_PORT (default 2726).
. "$(dirname "$0")/lib.sh"
. "$here/milter_lib.sh"

milter=$(dirname "$quillmoth")/quillmoth-milter
sm_root=${QM_SENDMAIL_ROOT:-/opt/quillmoth-test/sendmail}
sendmail=$sm_root/usr/libexec/sendmail/sendmail
cf_dir=$sm_root/usr/share/sendmail/cf
[ -x "$milter" ] || skip "no $milter (built only when libmilter-dev is installed); Sendmail integration not tested"
[ -x "$quillmoth" ] || skip "no $quillmoth; build it first"
[ -x "$sendmail" ] && [ -f "$cf_dir/m4/cf.m4" ] ||
  skip "no Sendmail under $sm_root (QM_CI_INSTALL_ONLY=1 .ci/run unpacks sendmail-bin, sendmail-base and sendmail-cf there); Sendmail integration not tested"
[ "$(id -u)" = 0 ] || skip "not root: a Sendmail daemon needs root; Sendmail integration not tested"
for tool in m4 procmail swaks unshare flock; do
  command -v $tool >/dev/null 2>&1 || skip "$tool is not installed; Sendmail integration not tested"
done

port=${QM_SENDMAIL_PORT:-2726}
domain=lab.quillmoth.test

# The Sendmail tests of this machine (of every checkout) share the port:
# one at a time. The daemon and the milter do not inherit the lock.
lock_file=${QM_SENDMAIL_LOCK:-/tmp/quillmoth-sendmail-tests.lock}
exec 9>>"$lock_file" && chmod 666 "$lock_file" 2>/dev/null
flock -w 90 9 || { echo "FAIL: timed out waiting for the lock $lock_file"; exit 1; }

# Everything under $work (755: procmail runs as root here, but the
# milter's socket directory must not be writable by all).
chmod 755 "$work"
mkdir -m 700 "$work/mqueue" && mkdir -m 755 "$work/mail" || exit 1
mkdir -m 700 "$work/spool" && chown nobody "$work/spool" || exit 1
printf '127.0.0.1\tlocalhost\n127.0.0.1\t%s\n::1\t%s\n' "$domain" "$domain" > "$work/hosts"
printf 'hosts\tfiles\naliases\tfiles\n' > "$work/service.switch"
printf 'postmaster: root\n' > "$work/aliases"
printf '%s\n' "DEFAULT=$work/mail/\$1/" ":0" "\$DEFAULT" > "$work/procmailrc"
sock=$work/milter.sock
# The configuration (m4's quotes kept from the shell by the quoted here-document).
sed -e "s|@T@|$work|g" -e "s|@CF@|$cf_dir|g" -e "s|@PORT@|$port|g" > "$work/sendmail.mc" <<'MC'
include(`@CF@/m4/cf.m4')dnl
OSTYPE(`linux')dnl
define(`confDOMAIN_NAME', `lab.quillmoth.test')dnl
define(`QUEUE_DIR', `@T@/mqueue')dnl
define(`STATUS_FILE', `@T@/sendmail.st')dnl
define(`confPID_FILE', `@T@/sendmail.pid')dnl
define(`ALIAS_FILE', `stab:@T@/aliases')dnl
define(`confSERVICE_SWITCH_FILE', `@T@/service.switch')dnl
define(`confDONT_PROBE_INTERFACES', `True')dnl
define(`confTO_IDENT', `0s')dnl
define(`confDEF_USER_ID', `nobody:nogroup')dnl
define(`confDONT_BLAME_SENDMAIL', `TrustStickyBit')dnl
FEATURE(`nocanonify')dnl
FEATURE(`accept_unresolvable_domains')dnl
FEATURE(`no_default_msa')dnl
FEATURE(`local_procmail', `/usr/bin/procmail', `procmail -m @T@/procmailrc $u', `Sn')dnl
MODIFY_MAILER_FLAGS(`LOCAL', `-w')dnl
LOCAL_DOMAIN(`lab.quillmoth.test')dnl
DAEMON_OPTIONS(`Port=@PORT@, Addr=127.0.0.1, Name=MTA, Family=inet')dnl
INPUT_MAIL_FILTER(`quillmoth', `S=unix:@T@/milter.sock, F=T, T=S:30s;R:30s;E:5m')dnl
MAILER(`local')dnl
MAILER(`smtp')dnl
MC
m4 "$work/sendmail.mc" > "$work/sendmail.cf" || { echo "FAIL: m4 could not build sendmail.cf"; exit 1; }

sm_pid=
milter_pid=
# stop_sendmail: the daemon stopped by its pid (the pid file names the
# same process).
stop_sendmail() {
  [ -n "$sm_pid" ] || return 0
  pid_file=$(head -1 "$work/sendmail.pid" 2>/dev/null)
  [ -n "$pid_file" ] && [ "$pid_file" != "$sm_pid" ] && echo "note: the pid file names $pid_file, not the daemon $sm_pid"
  stop_pid "$sm_pid"
  sm_pid=
}
on_exit stop_milter
on_exit stop_sendmail

# answers: something greets with 220 on the port.
answers() {
  swaks --server 127.0.0.1 --port "$port" --quit-after banner --timeout 5 2>&1 | grep -q '^<-  220 '
}

# start_milter: the milter in the foreground as a child of the script on
# $sock, as nobody; waits for its socket.
start_milter() {
  milter_log=$work/milter.log
  rm -f "$sock"
  "$milter" -f -c "$work/quillmoth.conf" -p "unix:$sock" -u nobody -T "$work/spool" > "$milter_log" 2>&1 9>&- &
  milter_pid=$!
  i=0
  while [ ! -S "$sock" ] && [ $i -lt 50 ]; do
    kill -0 "$milter_pid" 2>/dev/null || break
    sleep 0.1
    i=$((i + 1))
  done
  [ -S "$sock" ] && return 0
  echo "FAIL: the milter did not open $sock; its output:"
  cat "$milter_log"
  return 1
}

# wait_delivered NAME: waits up to 20 s for a message in NAME's Maildir,
# then checks that there is exactly one ($delivered).
wait_delivered() {
  i=0
  while [ -z "$(maildir_messages "$work/mail/$1")" ] && [ $i -lt 100 ]; do
    sleep 0.2
    i=$((i + 1))
  done
  check_delivered_once "$1" "$work/mail/$1"
}

# For milter_lib.sh. The Received field that Sendmail puts first (with its
# continuation lines) is removed.
mta_port=$port
mta_domain=$domain
mta_fields_removed() {
  awk 'lead && /^Received:/ { skip = 1; next }
       lead && skip && /^[ \t]/ { next }
       { lead = 0; print }' lead=1 "$1"
}

mta_maildir() { echo "$work/mail/$1"; }
mta_queue_id() { sed -n 's/^<-  250 2\.0\.0 \([0-9A-Za-z]*\) Message accepted.*/\1/p' "$transcript"; }

# mark_log: the next summary line to check is the next one logged.
mark_log() { summary_offset=$(wc -c < "$milter_log"); }

# Fixtures: a short plain letter, one carrying a name banned with /k, and
# one that comes with stamp fields of an earlier filter.
printf '%s\n' "From: Alice Example <alice@example.org>" "To: Bob <bob@example.net>" \
  "Subject: Minutes of the meeting" "Date: Tue, 22 Dec 2026 10:00:00 +0100" \
  "Message-ID: <20261222.4712@mail.example.org>" "MIME-Version: 1.0" \
  "Content-Type: text/plain; charset=us-ascii" "" "Hi Bob," "" "nothing attached." > "$work/clean.eml"
sed -e 's/setup\.exe/invoice.zip/g' -e 's/^Subject: .*/Subject: Your invoice/' \
  "$here/setup-exe.eml" > "$work/banned.eml"
sed '/^MIME-Version:/i\
X-Filtered-With: quillmoth 1.2.3\
X-QuillMoth-Info: mode=all action=rename count=0' "$here/setup-exe.eml" > "$work/stamped.eml"
printf 'banned_files invoice.zip/k\n' > "$work/quillmoth.conf"

if answers; then
  echo "FAIL: something already answers on 127.0.0.1:$port (a daemon left by a killed run?)"
  exit 1
fi
start_milter || exit 1
# In a namespace with the private hosts file and host name; unshare and sh
# exec, so $! is the daemon (it would not be in a function started with &).
unshare --mount --uts sh -c 'mount --bind "$0/hosts" /etc/hosts && hostname lab.quillmoth.test && exec "$@"' \
  "$work" "$sendmail" -C "$work/sendmail.cf" -bD > "$work/sendmail.out" 2>&1 9>&- &
sm_pid=$!
i=0
while ! answers && [ $i -lt 50 ]; do
  kill -0 "$sm_pid" 2>/dev/null || break
  sleep 0.2
  i=$((i + 1))
done
answers || { echo "FAIL: Sendmail did not start on 127.0.0.1:$port:"; cat "$work/sendmail.out"; exit 1; }

# An .exe attachment: delivered renamed, as the program writes it.
mark_log
send exe "$here/setup-exe.eml"
check_status "exe attachment: swaks" 0 "$status"
if wait_delivered exe; then
  check_arrived_whole "exe attachment" "$delivered"
  check_filtered_setup_exe "exe attachment" "$delivered"
  check_as_program "exe attachment" "$delivered" "$here/setup-exe.eml"
fi
check_summary "exe attachment" 'message_id="<20261222.4711@mail.example.org>" outcome=filtered filtered=2 renamed=1 deleted=1 banned=0 exec=1 rename="setup.exe" delete="[encoded attachment body]"'

# A clean message: exactly the two stamp fields added, at the end of the header.
send clean "$work/clean.eml"
check_status "clean message: swaks" 0 "$status"
if wait_delivered clean; then
  check_stamped_only "clean message" "$delivered" "$work/clean.eml"
fi

# Old stamp fields: renamed in place and the new stamps added, as the
# program writes them.
send stamped "$work/stamped.eml"
check_status "old stamps: swaks" 0 "$status"
if wait_delivered stamped; then
  check_line "old stamps" "$delivered" "Old-X-Filtered-With: quillmoth 1.2.3"
  check_as_program "old stamps" "$delivered" "$work/stamped.eml"
fi

# A kill: refused after the data with the fixed text.
mark_log
send banned "$work/banned.eml"
check_refused "banned attachment" banned \
  "550 5\.7\.1 Message refused: it carries an attachment the site does not accept"
check_summary "banned attachment" 'message_id="<20261222.4711@mail.example.org>" outcome=killed filtered=1 renamed=0 deleted=0 banned=1 exec=0'

# The milter not running (its socket left behind): with F=T, a temporary
# failure, nothing kept.
stop_milter
send down "$work/clean.eml"
check_refused "milter not running" down "451 4\.3\.2"

stop_sendmail
queued=$(find "$work/mqueue" -type f | grep -c .)
[ "$queued" = 0 ] || fail "$queued files left in Sendmail's queue"

finish
