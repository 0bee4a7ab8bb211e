#!/bin/sh
# Exim runs quillmoth as the transport_filter of a Maildir transport, as the
# README and quillmoth(1) show it. The test starts a throwaway Exim daemon of
# its own on 127.0.0.1 and sends over SMTP with swaks:
#  - a message with an .exe attachment arrives renamed, stamped, with the
#    Subject prefix; a clean one arrives unchanged but for the stamp lines;
#    a null sender and two recipients go through;
#  - exit 75 (the -p command cannot be run), 255 (a broken configuration
#    file) and 77 (-e): each time Exim defers the delivery and keeps the
#    message; once the fault is mended, exim -M delivers it, filtered.
# Exim conflicts with postfix as a Debian package, so it may be an unpacked
# copy (make deps unpacks exim4-daemon-light and exim4-base into
# /opt/quillmoth-test/exim; QM_EXIM_ROOT names another place) or the
# installed exim4. Needs root and the user Debian-exim; skipped otherwise.
# The one change outside the scratch directory is a line in
# /etc/exim4/trusted_configs (Exim keeps root only for a configuration
# listed there), removed again.
. "$(dirname "$0")/lib.sh"

exim_root=${QM_EXIM_ROOT:-/opt/quillmoth-test/exim}
if [ -x "$exim_root/usr/sbin/exim4" ]; then
  exim=$exim_root/usr/sbin/exim4
elif [ -x /usr/sbin/exim4 ]; then
  exim=/usr/sbin/exim4
else
  skip "no Exim: neither $exim_root/usr/sbin/exim4 (make deps unpacks exim4-daemon-light there) nor /usr/sbin/exim4; Exim integration not tested"
fi
[ "$(id -u)" = 0 ] || skip "not root: an Exim daemon needs root; Exim integration not tested"
id Debian-exim >/dev/null 2>&1 ||
  skip "no user Debian-exim (useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin Debian-exim; make deps does it); Exim integration not tested"
command -v swaks >/dev/null 2>&1 || skip "swaks is not installed (apt-get install swaks); Exim integration not tested"
command -v flock >/dev/null 2>&1 || skip "flock (util-linux) is missing; Exim integration not tested"
"$exim" -C /dev/null -bV > "$work/exim-version" 2>&1 ||
  { echo "FAIL: $exim does not run:"; cat "$work/exim-version"; exit 1; }

port=${QM_EXIM_PORT:-2625}
domain=lab.quillmoth.test
trusted_list=/etc/exim4/trusted_configs

# The Exim tests of this machine (of every checkout) share the port and the
# trusted list: one at a time. The daemon does not inherit the lock.
lock_file=${QM_EXIM_LOCK:-/tmp/quillmoth-exim-tests.lock}
exec 9>>"$lock_file" && chmod 666 "$lock_file" 2>/dev/null
flock -w 90 9 || { echo "FAIL: timed out waiting for the lock $lock_file"; exit 1; }

# Everything under $work, which the transport's user (nobody) must be able
# to enter; the program is a copy, since the checkout may lie below a
# directory only root can enter.
chmod 755 "$work"
mkdir -m 755 "$work/bin" "$work/mail" "$work/spool" "$work/log" || exit 1
chown Debian-exim:Debian-exim "$work/spool" "$work/log" || exit 1
cp "$quillmoth" "$work/bin/quillmoth" && chmod 755 "$work/bin/quillmoth" || exit 1
conf=$work/bin/quillmoth.conf
: > "$conf" && chmod 644 "$conf"
boxes="alice bob carol dave erin frank grace"
for box in $boxes; do
  mkdir -m 755 "$work/mail/$box" && chown nobody "$work/mail/$box" || exit 1
done
exim_conf=$work/exim.conf
log=$work/log/mainlog

# write_exim_conf FILTER-OPTIONS: the configuration, with the transport
# filter of the README (this build's program, its configuration with -c and
# FILTER-OPTIONS). Exim reads it anew for every delivery.
write_exim_conf() {
  cat > "$exim_conf.new" <<CONF
exim_path = $exim
exim_user = Debian-exim
exim_group = Debian-exim
primary_hostname = $domain
domainlist local_domains = $domain
spool_directory = $work/spool
log_file_path = $work/log/%slog
pid_file_path = $work/exim.pid
daemon_smtp_ports = $port
local_interfaces = 127.0.0.1
disable_ipv6 = true
host_lookup =
tls_advertise_hosts =
keep_environment =
acl_smtp_rcpt = acl_check_rcpt

begin acl
acl_check_rcpt:
  accept domains = +local_domains
  deny message = relay not permitted

begin routers
mailbox:
  driver = accept
  domains = +local_domains
  local_parts = $(echo $boxes | sed 's/ / : /g')
  transport = maildir_home

begin transports
maildir_home:
  driver = appendfile
  directory = $work/mail/\${local_part_data}/Maildir
  maildir_format
  create_directory
  user = nobody
  return_path_add
  envelope_to_add
  delivery_date_add
  transport_filter = $work/bin/quillmoth -c $conf$1

begin retry
*  *  F,1h,15m
CONF
  chmod 644 "$exim_conf.new" && mv "$exim_conf.new" "$exim_conf"
}

# Exim keeps its root privilege (needed to deliver as nobody) only for a
# configuration named in the trusted list: add this one; on exit remove the
# line again, and the list and its directory if they were not there.
trusted_line=$exim_conf
trust() {
  [ -d "$(dirname "$trusted_list")" ] || { mkdir -m 755 "$(dirname "$trusted_list")" && created_dir=yes; }
  [ -e "$trusted_list" ] || { : > "$trusted_list" && chmod 644 "$trusted_list" && created_list=yes; }
  cp -p "$trusted_list" "$work/trusted_configs.orig" &&
    echo "$trusted_line" >> "$trusted_list"
}
untrust() {
  [ -n "${trusted_line:-}" ] || return 0
  [ -f "$trusted_list" ] &&
    awk -v line="$trusted_line" '!done && $0 == line { done = 1; next } { print }' "$trusted_list" > "$work/trusted.new" &&
    cat "$work/trusted.new" > "$trusted_list"
  if cmp -s "$trusted_list" "$work/trusted_configs.orig"; then
    touch -r "$work/trusted_configs.orig" "$trusted_list"
  else
    echo "note: $trusted_list was changed by someone else during the test; only this test's line was removed"
  fi
  if [ "${created_list:-}" = yes ] && [ ! -s "$trusted_list" ]; then rm -f "$trusted_list"; fi
  if [ "${created_dir:-}" = yes ]; then rmdir "$(dirname "$trusted_list")" 2>/dev/null; fi
  trusted_line=
}

# exim_processes: the pids of the live processes that run this
# configuration (the daemon and the deliveries it started).
exim_processes() {
  for cmdline in /proc/[0-9]*/cmdline; do
    if tr '\0' '\n' 2>/dev/null < "$cmdline" | grep -Fqx "$exim_conf"; then
      p=${cmdline#/proc/}
      case $(ps -o stat= -p "${p%/cmdline}" 2>/dev/null) in Z*|"") ;; *) echo "${p%/cmdline}" ;; esac
    fi
  done
}

# idle: waits (5 s at most) until the daemon is the only process left that
# runs this configuration: the deliveries it started have ended.
idle() {
  i=0
  while [ "$(exim_processes | grep -c .)" -gt 1 ]; do
    [ $i -lt 50 ] || return 1
    sleep 0.1
    i=$((i + 1))
  done
}

# answers: the daemon greets with 220.
answers() {
  swaks --server 127.0.0.1 --port "$port" --quit-after banner --timeout 5 2>&1 | grep -q '^<-  220 '
}

daemon=
start_exim() {
  if answers; then
    echo "FAIL: something else already listens on 127.0.0.1:$port"
    return 1
  fi
  "$exim" -C "$exim_conf" -bdf -oX "$port" > "$work/daemon.out" 2>&1 9>&- &
  daemon=$!
  i=0
  while [ $i -lt 75 ]; do
    answers && return 0
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.2
    i=$((i + 1))
  done
  echo "FAIL: Exim did not start (no 220 on 127.0.0.1:$port):"
  cat "$work/daemon.out" "$work/log/paniclog" 2>/dev/null
  return 1
}

# stop_exim: the daemon by its pid, then whatever deliveries are still at
# work (killed by pid after 5 s). Returns 1 when it had to kill.
stop_exim() {
  [ -n "$daemon" ] || return 0
  stopped=0
  kill -TERM "$daemon" 2>/dev/null
  i=0
  while kill -0 "$daemon" 2>/dev/null && [ $i -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  if kill -0 "$daemon" 2>/dev/null; then
    kill -KILL "$daemon" 2>/dev/null
    stopped=1
  fi
  wait "$daemon" 2>/dev/null
  daemon=
  i=0
  while [ -n "$(exim_processes)" ] && [ $i -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  for p in $(exim_processes); do
    echo "killing the leftover Exim process $p"
    kill -KILL "$p" 2>/dev/null
    stopped=1
  done
  return $stopped
}

print_log() {
  for f in mainlog rejectlog paniclog; do
    [ -s "$work/log/$f" ] || continue
    echo "--- Exim $f:"
    cat "$work/log/$f"
  done
  echo "--- end of the Exim logs"
}

on_exit untrust
on_exit stop_exim
write_exim_conf ""
trust || { echo "FAIL: cannot add $exim_conf to $trusted_list"; exit 1; }
start_exim || { print_log; exit 1; }

# How long to wait for Exim to do something: after the first time it did
# not, only briefly, so that a broken run still ends soon.
patience=20

# wait_for WHAT PATTERN [COUNT]: the main log gets COUNT lines matching the
# extended regular expression PATTERN.
wait_for() {
  i=0
  while [ $i -lt $((patience * 5)) ]; do
    [ "$(grep -Ec -e "$2" "$log" 2>/dev/null)" -ge "${3:-1}" ] && return 0
    sleep 0.2
    i=$((i + 1))
  done
  fail "$1: no log line /$2/ within $patience s"
  patience=3
  return 1
}

# send WHAT FROM TO[,TO] FILE: over SMTP with swaks; the message arrives
# byte for byte (swaks would add a line break before the closing dot).
send() {
  if [ "$(tail -c 1 "$4" | wc -l)" = 1 ]; then head -c -1 "$4"; else cat "$4"; fi > "$work/send.eml"
  transcript=$work/swaks.$(echo "$1" | tr -c 'a-z0-9\n' '-')
  swaks --server 127.0.0.1 --port "$port" --helo client.example.org --timeout 10 \
    -f "$2" -t "$3" --data "@$work/send.eml" > "$transcript" 2>&1 && return 0
  fail "$1: the message was not accepted:"
  cat "$transcript"
}

# queue_ids: the ids of the queued messages, one a line (from exim -bp:
# "AGE SIZE ID <SENDER>" and the recipients below).
queue_ids() {
  "$exim" -C "$exim_conf" -bp 2>/dev/null | awk '$3 ~ /^[0-9A-Za-z]+-[0-9A-Za-z]+-[0-9A-Za-z]+$/ { print $3 }'
}

maildir() {
  echo "$work/mail/$1/Maildir"
}

# logged WHAT BOX...: prints what Exim logged for the messages to the
# mailboxes BOX (the failure paths show it that way on every run).
logged() {
  what=$1
  shift
  echo "$what: Exim logged:"
  ids=$(grep -E "(=>|==|\*\*) ($(echo "$*" | tr ' ' '|')) <" "$log" | awk '{ print $3 }' | sort -u)
  for id in $ids; do
    grep -F " $id " "$log" | sed 's/^/  /'
  done
}

# The clean message must arrive as it was sent but for the two stamp lines
# at the end of its header (and the lines Exim adds on top).
cp "$here/clean.eml" "$work/clean.eml"
{
  sed -n '/^$/q;p' "$work/clean.eml"
  echo "X-Filtered-With: quillmoth 1.2.4"
  echo "X-QuillMoth-Info: mode=badlist action=rename count=0"
  sed -n '/^$/,$p' "$work/clean.eml"
} > "$work/clean.expected"

# without_trace FILE: FILE without the header lines Exim adds in front
# (Return-path, Envelope-to, Delivery-date, Received with its continuation
# lines).
without_trace() {
  awk 'body { print; next }
    /^$/ { body = 1; print; next }
    /^(Return-path|Envelope-to|Delivery-date|Received):/ { skip = 1; next }
    skip && /^[ \t]/ { next }
    { skip = 0; print }' "$1"
}

# --- Filtered delivery, clean delivery, null sender with two recipients.
send "filtered delivery" "sender@example.org" "alice@$domain" "$here/setup-exe.eml"
send "clean delivery" "sender@example.org" "bob@$domain" "$work/clean.eml"
send "null sender, two recipients" "<>" "carol@$domain,dave@$domain" "$here/setup-exe.eml"
wait_for "delivery" "=> (alice|bob|carol|dave) <(alice|bob|carol|dave)@$domain> R=mailbox T=maildir_home" 4
wait_for "delivery" " Completed$" 3

if check_delivered_once "filtered delivery" "$(maildir alice)"; then
  check_arrived_whole "filtered delivery" "$delivered"
  check_filtered_setup_exe "filtered delivery" "$delivered"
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
    check_line "null sender, two recipients ($box)" "$delivered" "Return-path: <>"
  fi
done

# fault_case WHAT BOX CODE FILTER-OPTIONS: with the fault in place (set up
# by the caller and FILTER-OPTIONS), a message to BOX is deferred with CODE,
# kept and not delivered; then the caller's mend_fault runs, and exim -M
# delivers the message, filtered.
fault_case() {
  what=$1 box=$2 code=$3
  write_exim_conf "$4"
  before=$(queue_ids | grep -c .)
  send "$what" "sender@example.org" "$box@$domain" "$here/setup-exe.eml"
  wait_for "$what" "== $box@$domain R=mailbox T=maildir_home defer \(-24\): transport filter process failed \($code\)"
  id=$(grep -E "== $box@$domain R=mailbox T=maildir_home defer" "$log" | awk '{ print $3 }' | sed -n 1p)
  idle || fail "$what: the delivery process did not end"
  [ "$(queue_ids | grep -c .)" = $((before + 1)) ] && queue_ids | grep -Fqx "$id" ||
    fail "$what: message \"$id\" not kept in the queue ($(queue_ids | tr '\n' ' '))"
  check_nothing_delivered "$what" "$(maildir "$box")"
  mend_fault
  write_exim_conf ""
  "$exim" -C "$exim_conf" -M "$id" > "$work/force.out" 2>&1 ||
    { fail "$what, mended: exim -M $id failed:"; cat "$work/force.out"; }
  wait_for "$what, mended" "$id => $box <$box@$domain> R=mailbox T=maildir_home"
  queue_ids | grep -Fqx "$id" && fail "$what, mended: message $id still in the queue"
  if check_delivered_once "$what, mended" "$(maildir "$box")"; then
    check_arrived_whole "$what, mended" "$delivered"
    check_filtered_setup_exe "$what, mended" "$delivered"
  fi
  logged "$what" "$box"
}

# --- Exit 75: the -p command cannot be run.
mend_fault() { :; }
fault_case "exit 75" erin 75 " -p $work/bin/no-such-command"

# --- Exit 255: a configuration file that cannot be read.
echo "no_such_directive yes" > "$conf"
mend_fault() { : > "$conf"; }
fault_case "exit 255" frank 255 ""

# --- Exit 77: -e, filtering occurred.
mend_fault() { :; }
fault_case "exit 77" grace 77 " -e"

[ -z "$(queue_ids)" ] || fail "messages left in the queue: $(queue_ids | tr '\n' ' ')"
# Exim writes the filter failures to the panic log as well; nothing else.
if grep -v "transport filter process failed" "$work/log/paniclog" 2>/dev/null | grep -q .; then
  fail "Exim's panic log has more than the filter failures"
fi

# Any failure: the whole log, to see what Exim made of it.
[ "$failures" = 0 ] || print_log
stop_exim || fail "Exim did not stop by itself"
finish
