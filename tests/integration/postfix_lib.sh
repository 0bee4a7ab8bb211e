# A throwaway Postfix instance for tests, to be sourced by a shell script
# (POSIX sh; it needs nothing else, lib.sh's on_exit suits its cleanup).
# Everything lives under one directory that the test owns: configuration,
# queue, data, log and the Maildirs of its mailboxes. The one thing outside
# it is a line in the system-wide /etc/postfix/main.cf
# (pf_allow_alternate_config), which a non-root `sendmail -C DIR` or
# MAIL_CONFIG (a content filter's re-injection) needs; pf_cleanup takes it
# away again.
#
# Works as root on Debian 12's postfix, no systemd, loopback only. Typical
# use:
#
#   . "$here/postfix_lib.sh"
#   reason=$(pf_unavailable) && skip "$reason"
#   pf_lock || { echo "FAIL: no Postfix run now"; exit 1; }  # a busy lock fails
#   on_exit pf_cleanup                    # stop it however the script ends
#   pf_setup "$work/postfix"              # port: $QM_POSTFIX_PORT or 2525
#   pf_add_mailbox alice                  # alice@$pf_domain -> a Maildir
#   pf_main_cf "smtpd_milters = unix:$work/milter.sock"   # optional extras
#   pf_smtpd_option content_filter=quillmoth:dummy        # on the smtpd line
#   pf_master_service 'quillmoth/unix = quillmoth unix - n n - 10 pipe ...'
#   pf_allow_alternate_config             # only if something runs sendmail
#   pf_start || { pf_print_log; exit 1; }
#   pf_send "$work/send.log" bob@example.org alice@$pf_domain FILE
#   pf_wait_delivered alice || pf_print_log
#   ...  $(pf_maildir_messages alice)
#   pf_stop
#
# The lock serialises the Postfix runs of every checkout on the machine
# (they share the port and /etc/postfix/main.cf): hold it for as short a
# time as the instance runs, since others wait for it (90 s at most).
#
# Every function returns non-zero on failure and says why on standard
# output; none of them exits the script. Variables it sets: pf_dir, pf_etc,
# pf_spool, pf_log, pf_port, pf_domain, pf_pid (the start-fg child),
# pf_master (the master's pid); its own scratch variables start with pf_.

pf_port=${QM_POSTFIX_PORT:-2525}
pf_domain=lab.quillmoth.test
pf_lock_file=${QM_POSTFIX_LOCK:-/tmp/quillmoth-postfix-tests.lock}
# The system-wide main.cf that the set-group-id postdrop reads on every
# sendmail run (fixed in the binaries; a variable only for reading here).
pf_system_main_cf=/etc/postfix/main.cf
pf_dir=
pf_pid=
pf_master=
pf_mailboxes=
pf_smtpd_options=
pf_system_line=
pf_system_created=

# pf_unavailable: prints why this machine cannot run a throwaway Postfix
# (and returns 0), or prints nothing and returns 1. For `skip`.
pf_unavailable() {
  if [ "$(id -u)" != 0 ]; then
    echo "not root: a Postfix instance needs root; Postfix integration not tested"
  elif ! command -v postfix >/dev/null 2>&1 || ! command -v postconf >/dev/null 2>&1 ||
    ! [ -x "$(postconf -dh daemon_directory 2>/dev/null)/master" ]; then
    echo "postfix is not installed (apt-get install postfix, choosing \"No configuration\"); Postfix integration not tested"
  elif ! command -v swaks >/dev/null 2>&1; then
    echo "swaks is not installed (apt-get install swaks); Postfix integration not tested"
  elif ! command -v flock >/dev/null 2>&1; then
    echo "flock (util-linux) is missing; Postfix integration not tested"
  else
    return 1
  fi
  return 0
}

# pf_lock [SECONDS]: serialise the Postfix tests of this machine (of every
# checkout: they share the port and /etc/postfix/main.cf). Holds an flock on
# $pf_lock_file through file descriptor 9 until the script exits. Waits up
# to SECONDS (default 90) for another test to finish.
pf_lock() {
  exec 9>>"$pf_lock_file" || return 1
  chmod 666 "$pf_lock_file" 2>/dev/null
  flock -w "${1:-90}" 9 && return 0
  echo "timed out waiting for the lock $pf_lock_file"
  return 1
}

# pf_setup DIR [PORT]: writes the configuration of an instance under DIR
# (created, must not exist yet) whose smtpd listens on 127.0.0.1:PORT. It
# delivers mail for $pf_domain and localhost locally, does no DNS and relays
# nothing. Change it with pf_add_mailbox, pf_main_cf, pf_smtpd_option and
# pf_master_service, then pf_start.
pf_setup() {
  pf_dir=$1
  [ -n "${2:-}" ] && pf_port=$2
  pf_etc=$pf_dir/etc
  pf_spool=$pf_dir/spool
  pf_log=$pf_dir/log/maillog
  mkdir -m 755 "$pf_dir" "$pf_etc" "$pf_spool" "$pf_dir/data" "$pf_dir/log" "$pf_dir/mail" || return 1
  chown postfix "$pf_dir/data" || return 1
  cat > "$pf_etc/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $pf_spool
data_directory = $pf_dir/data
maillog_file_prefixes = $pf_dir/log
maillog_file = $pf_log
myhostname = $pf_domain
mydomain = $pf_domain
myorigin = \$myhostname
mydestination = \$myhostname, localhost
inet_interfaces = loopback-only
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
relayhost =
smtp_host_lookup = native
disable_dns_lookups = yes
smtpd_peername_lookup = no
biff = no
append_dot_mydomain = no
# The stock alias maps would need newaliases; pf_start sets the mailboxes.
alias_maps =
alias_database =
CF
  # Debian's services, none of them chrooted (the chroot would need copies
  # of /etc files in the queue directory); the smtpd line comes in pf_start.
  cat > "$pf_etc/master.cf" <<'CF'
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
local     unix  -       n       n       -       -       local
virtual   unix  -       n       n       -       -       virtual
lmtp      unix  -       -       n       -       -       lmtp
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
CF
}

# pf_add_mailbox NAME: mail for NAME@$pf_domain goes by local(8) into the
# Maildir $pf_dir/mail/NAME/Maildir/ (an alias to a Maildir path; local
# writes it as the user nobody, Postfix's default_privs). Before pf_start.
pf_add_mailbox() {
  mkdir -m 755 "$pf_dir/mail/$1" && chown nobody "$pf_dir/mail/$1" || return 1
  pf_mailboxes="$pf_mailboxes${pf_mailboxes:+, }$1=$pf_dir/mail/$1/Maildir/"
}

# pf_maildir_messages NAME: the delivered files of NAME's Maildir, one a line.
pf_maildir_messages() {
  find "$pf_dir/mail/$1/Maildir/new" "$pf_dir/mail/$1/Maildir/cur" -type f 2>/dev/null
}

# pf_main_cf 'PARAMETER = VALUE'...: set parameters of the instance's
# main.cf (postconf -e). A running instance needs pf_reload afterwards.
pf_main_cf() {
  postconf -c "$pf_etc" -e "$@" && pf_backdate "$pf_etc/main.cf"
}

# pf_master_service 'NAME/TYPE = ENTRY': add or replace a master.cf service
# (postconf -Me; ENTRY is the whole line, continuation lines joined, as in
# 'quillmoth/unix = quillmoth unix - n n - 10 pipe flags=Rq argv=...').
# A running instance needs pf_reload afterwards.
pf_master_service() {
  postconf -c "$pf_etc" -M -e "$1" && pf_backdate "$pf_etc/main.cf"
}

# pf_smtpd_option NAME=VALUE: a `-o NAME=VALUE` on the smtpd line. Before
# pf_start.
pf_smtpd_option() {
  pf_smtpd_options="$pf_smtpd_options -o $1"
}

# pf_backdate FILE: Postfix waits until a main.cf is at least a second or
# two old before it reads it (so it never reads one half written); a file
# written by a script a moment ago gets its time set 10 s back.
pf_backdate() {
  touch -d "@$(($(date +%s) - 10))" "$1"
}

# pf_allow_alternate_config: lets programs that are not root use this
# instance's configuration (sendmail run by a content filter under its own
# user, with MAIL_CONFIG from pipe(8)): appends
#   alternate_config_directories = [what was set before,] $pf_etc
# to the system-wide $pf_system_main_cf, after a comment line naming
# $pf_dir. When that file does not exist, it is created with the two lines
# postdrop needs besides, and removed again by pf_cleanup. Lines left by a
# test that was killed (their directory is gone) are removed first. Hold
# pf_lock around it.
pf_allow_alternate_config() {
  pf_remove_stale_system_lines
  if [ ! -e "$pf_system_main_cf" ]; then
    mkdir -p "$(dirname "$pf_system_main_cf")" || return 1
    pf_system_header > "$pf_system_main_cf" || return 1
    pf_system_created=yes
  fi
  cp -p "$pf_system_main_cf" "$pf_dir/system-main.cf.orig" || return 1
  pf_before=$(postconf -c "$(dirname "$pf_system_main_cf")" -h alternate_config_directories 2>/dev/null)
  pf_system_line="alternate_config_directories = ${pf_before:+$pf_before, }$pf_etc"
  printf '%s\n' "# quillmoth integration test $pf_dir" "$pf_system_line" >> "$pf_system_main_cf" || return 1
  pf_backdate "$pf_system_main_cf"
}

# pf_remove_system_lines DIR LINE: removes the comment line naming DIR and
# the line after it when that is LINE (any LINE when LINE is empty) from
# $pf_system_main_cf, in place (owner and mode stay).
pf_remove_system_lines() {
  awk -v tag="# quillmoth integration test $1" -v line="$2" '
    skip { skip = 0; if (line == "" || $0 == line) next }
    $0 == tag { skip = 1; next }
    { print }' "$pf_system_main_cf" > "$pf_dir/system-main.cf.new" &&
    cat "$pf_dir/system-main.cf.new" > "$pf_system_main_cf"
}

# The main.cf that pf_allow_alternate_config writes where there is none.
pf_system_header() {
  printf '%s\n' "# Written by the quillmoth integration tests (postfix_lib.sh), removed by them." \
    "compatibility_level = 3.6" "maillog_file = /dev/null"
}

pf_remove_stale_system_lines() {
  [ -f "$pf_system_main_cf" ] || return 0
  sed -n 's/^# quillmoth integration test //p' "$pf_system_main_cf" | while read -r pf_stale; do
    [ -d "$pf_stale" ] && continue
    echo "removing the line of a killed test ($pf_stale) from $pf_system_main_cf"
    pf_remove_system_lines "$pf_stale" ""
  done
  # What is left of a file that such a test had created.
  if pf_system_header | cmp -s - "$pf_system_main_cf"; then
    rm -f "$pf_system_main_cf"
  fi
}

# pf_disallow_alternate_config: undoes pf_allow_alternate_config: removes its
# two lines (and only those), or the file it created. The file then equals
# the copy taken before, time stamp included, unless something else changed
# it meanwhile, which is reported and left alone.
pf_disallow_alternate_config() {
  [ -n "$pf_system_line" ] || return 0
  pf_remove_system_lines "$pf_dir" "$pf_system_line"
  pf_system_line=
  if cmp -s "$pf_system_main_cf" "$pf_dir/system-main.cf.orig"; then
    touch -r "$pf_dir/system-main.cf.orig" "$pf_system_main_cf"
    [ "$pf_system_created" = yes ] && rm -f "$pf_system_main_cf"
  else
    echo "note: $pf_system_main_cf was changed by someone else during the test; only this test's lines were removed"
  fi
  pf_system_created=
  return 0
}

# pf_start: completes the configuration (the smtpd line on 127.0.0.1:PORT
# with the pf_smtpd_option options, the mailboxes), creates the queue
# (postfix check) and starts the master in the foreground as a child of the
# script (postfix start-fg, pid in $pf_pid); returns when smtpd answers
# with its 220 greeting, within 15 s.
pf_start() {
  pf_master_service "$pf_port/inet = 127.0.0.1:$pf_port inet n - n - - smtpd$pf_smtpd_options" || return 1
  pf_main_cf "alias_maps = inline:{ $pf_mailboxes }" || return 1
  # Postfix commands print their errors to a terminal only: script(1) gives
  # them one. Errors also go to the log.
  if ! script -qec "postfix -c '$pf_etc' check" /dev/null > "$pf_dir/check.out" 2>&1; then
    echo "postfix check failed:"
    cat "$pf_dir/check.out"
    return 1
  fi
  if pf_answers; then
    echo "something else already listens on 127.0.0.1:$pf_port"
    return 1
  fi
  rm -f "$pf_spool/pid/master.pid"
  # Without the lock's descriptor: a server must not hold the lock.
  postfix -c "$pf_etc" start-fg > "$pf_dir/start-fg.out" 2>&1 9>&- &
  pf_pid=$!
  pf_i=0
  while [ $pf_i -lt 75 ]; do
    pf_master=$(pf_master_pid)
    [ -n "$pf_master" ] && pf_answers && return 0
    kill -0 "$pf_pid" 2>/dev/null || break
    sleep 0.2
    pf_i=$((pf_i + 1))
  done
  echo "Postfix did not start (no 220 on 127.0.0.1:$pf_port):"
  cat "$pf_dir/start-fg.out"
  return 1
}

# pf_answers: smtpd on 127.0.0.1:$pf_port greets with 220.
pf_answers() {
  swaks --server 127.0.0.1 --port "$pf_port" --quit-after banner --timeout 5 2>&1 |
    grep -q '^<-  220 '
}

# pf_master_pid: the pid of the running master, from its pid file.
pf_master_pid() {
  sed -n '1s/ //gp' "$pf_spool/pid/master.pid" 2>/dev/null
}

# pf_processes: the pids of the live processes of this instance: the master
# and every process of its session (the daemons and what they run, such as
# pipe(8) commands). Zombies are left out: their parent is gone and init
# reaps them in its own time.
pf_processes() {
  [ -n "$pf_master" ] || return 0
  ps -e -o pid= -o sid= -o stat= | awk -v sid="$pf_master" '$2 == sid && $3 !~ /^Z/ { print $1 }'
}

# pf_stop: stops the instance by the pid of its master (SIGTERM, as postfix
# stop does; the master passes it on to its daemons), waits for the start-fg
# child, and then for every process of the master's session to be gone;
# those still there after 5 s are killed by pid. Returns 1 when it had to
# kill.
pf_stop() {
  [ -n "$pf_pid" ] || return 0
  pf_stop_status=0
  [ -n "$pf_master" ] && kill -TERM "$pf_master" 2>/dev/null
  pf_i=0
  while kill -0 "$pf_pid" 2>/dev/null && [ $pf_i -lt 50 ]; do
    sleep 0.1
    pf_i=$((pf_i + 1))
  done
  if kill -0 "$pf_pid" 2>/dev/null; then
    echo "Postfix did not stop within 5 s; killing it"
    pf_stop_status=1
    [ -n "$pf_master" ] && kill -KILL "$pf_master" 2>/dev/null
    kill -KILL "$pf_pid" 2>/dev/null
  fi
  wait "$pf_pid" 2>/dev/null
  pf_pid=
  pf_i=0
  while [ -n "$(pf_processes)" ] && [ $pf_i -lt 50 ]; do
    sleep 0.1
    pf_i=$((pf_i + 1))
  done
  for pf_p in $(pf_processes); do
    echo "killing the leftover Postfix process $pf_p"
    kill -KILL "$pf_p" 2>/dev/null
    pf_stop_status=1
  done
  pf_master=
  return $pf_stop_status
}

# pf_cleanup: for the exit trap: stops the instance and removes the
# system-wide line. Safe to call more than once.
pf_cleanup() {
  pf_stop
  pf_disallow_alternate_config
  return 0
}

# pf_reload: the running instance rereads main.cf and master.cf.
pf_reload() {
  postfix -c "$pf_etc" reload > /dev/null 2>&1
}

# pf_flush: attempt every queued message now (postqueue -f).
pf_flush() {
  postqueue -c "$pf_etc" -f
}

# pf_queue_ids [QUEUE]: the ids of the queued messages (of QUEUE only, such
# as deferred or active, when given), one a line.
pf_queue_ids() {
  postqueue -c "$pf_etc" -j 2>/dev/null | while IFS= read -r pf_line; do
    pf_queue=$(printf '%s\n' "$pf_line" | sed -n 's/.*"queue_name": *"\([^"]*\)".*/\1/p')
    [ -z "${1:-}" ] || [ "$pf_queue" = "$1" ] || continue
    printf '%s\n' "$pf_line" | sed -n 's/.*"queue_id": *"\([^"]*\)".*/\1/p'
  done
}

# pf_wait_queued QUEUE COUNT [SECONDS]: waits until QUEUE (e.g. deferred)
# holds COUNT messages, within SECONDS (default 20).
pf_wait_queued() {
  pf_i=0
  while [ $pf_i -lt $((${3:-20} * 5)) ]; do
    [ "$(pf_queue_ids "$1" | grep -c .)" = "$2" ] && return 0
    sleep 0.2
    pf_i=$((pf_i + 1))
  done
  echo "the $1 queue does not hold $2 message(s) after ${3:-20} s"
  return 1
}

# pf_send TRANSCRIPT FROM TO[,TO...] FILE [SWAKS-ARGUMENTS...]: sends the
# message in FILE over SMTP to the instance with swaks, envelope sender FROM
# ('<>' for the null sender), the recipients TO; keeps swaks' transcript in
# TRANSCRIPT. Returns swaks' status (0: the message was accepted); on
# failure the transcript is printed. The message arrives byte for byte
# (swaks would add a line break of its own before the closing dot).
pf_send() {
  pf_transcript=$1
  if [ "$(tail -c 1 "$4" | wc -l)" = 1 ]; then
    head -c -1 "$4" > "$pf_dir/send.eml"
  else
    cat "$4" > "$pf_dir/send.eml"
  fi
  pf_from=$2
  pf_to=$3
  shift 4
  swaks --server 127.0.0.1 --port "$pf_port" --helo client.example.org --timeout 10 \
    -f "$pf_from" -t "$pf_to" --data "@$pf_dir/send.eml" "$@" > "$pf_transcript" 2>&1 && return 0
  pf_status=$?
  echo "swaks failed ($pf_status):"
  cat "$pf_transcript"
  return "$pf_status"
}

# pf_wait_log PATTERN [SECONDS] [COUNT]: waits until the log has COUNT
# (default 1) lines matching the extended regular expression PATTERN,
# within SECONDS (default 20).
pf_wait_log() {
  pf_i=0
  while [ $pf_i -lt $((${2:-20} * 5)) ]; do
    [ "$(grep -Ec -e "$1" "$pf_log" 2>/dev/null)" -ge "${3:-1}" ] && return 0
    sleep 0.2
    pf_i=$((pf_i + 1))
  done
  echo "no line /$1/ in the Postfix log within ${2:-20} s"
  return 1
}

# pf_wait_delivered ID-OR-PATTERN [SECONDS]: waits for the local delivery of
# a message (a "status=sent" line of local(8) matching the pattern, e.g. a
# queue id or a recipient).
pf_wait_delivered() {
  pf_wait_log "postfix/local\[[0-9]+\]: .*$1.*status=sent" "${2:-20}"
}

# pf_wait_queue_empty [SECONDS]: waits until nothing is queued.
pf_wait_queue_empty() {
  pf_i=0
  while [ $pf_i -lt $((${1:-20} * 5)) ]; do
    [ -z "$(pf_queue_ids)" ] && return 0
    sleep 0.2
    pf_i=$((pf_i + 1))
  done
  echo "the Postfix queue is not empty after ${1:-20} s"
  return 1
}

# pf_without_own_fields FILE: a delivered FILE without the header fields
# this instance put in front of the message (Return-Path, Delivered-To,
# X-Original-To, Received, each with its continuation lines).
pf_without_own_fields() {
  awk 'lead && /^(Return-Path|Delivered-To|X-Original-To|Received):/ { skip = 1; next }
       lead && skip && /^[ \t]/ { next }
       { lead = 0; print }' lead=1 "$1"
}

# pf_print_log [TITLE]: prints the instance's log, for a failure report.
pf_print_log() {
  echo "--- ${1:-Postfix log} ($pf_log):"
  cat "$pf_log" 2>/dev/null
  echo "--- end of the Postfix log"
}
