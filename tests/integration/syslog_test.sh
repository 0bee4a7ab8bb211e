#!/bin/sh
# The program's lines in the system log with use_syslog yes: a catcher on
# a private /dev/log (the program runs in a mount namespace where /dev is a
# directory of the test holding the catcher's socket) receives what
# syslog(3) sends. Each message gets its event lines and exactly one
# summary line (facility mail, priority info), in key=value form or, with
# log_format json, as one JSON object that a JSON parser reads back with
# the names as they were, however they are made.
#
# Usage: sh syslog_test.sh PATH-OF-quillmoth. Needs root (for the mount
# namespace), unshare and python3.
. "$(dirname "$0")/lib.sh"

[ -x "$quillmoth" ] || skip "no $quillmoth; build it first"
[ "$(id -u)" = 0 ] || skip "not root: the private /dev/log needs a mount namespace; the syslog lines not tested"
command -v unshare >/dev/null 2>&1 || skip "unshare (util-linux) is missing; the syslog lines not tested"
command -v python3 >/dev/null 2>&1 || skip "python3 is missing; the syslog lines not tested"

mkdir "$work/dev" && touch "$work/dev/null"
log=$work/syslog
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
open(sys.argv[2], "wb").close()
with open(sys.argv[2], "ab") as f:
    while True:
        f.write(s.recv(65536) + b"\n")
        f.flush()
' "$work/dev/log" "$log" &
catcher=$!
on_exit 'kill "$catcher" 2>/dev/null; wait "$catcher" 2>/dev/null'
i=0
while [ ! -e "$log" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ -e "$log" ] || { echo "FAIL: the syslog catcher did not start"; exit 1; }

# run CONF MESSAGE [OPTIONS...]: the program with /dev/log the catcher's;
# sets $status and leaves the log lines of this run (without the syslog
# header up to the program's name) in $work/lines.
run() {
  conf=$1
  message=$2
  shift 2
  before=$(wc -l < "$log")
  unshare --mount sh -c 'mount --bind /dev/null "$0/dev/null" && mount --rbind "$0/dev" /dev && exec "$@"' \
    "$work" "$quillmoth" -c "$conf" "$@" < "$message" > "$work/out" 2> "$work/err"
  status=$?
  # syslog(3) has sent its lines before the program exits, the summary
  # last; the catcher writes them within moments (a run that logs nothing
  # is given 3 s).
  i=0
  while [ $i -lt 30 ]; do
    tail -n +$((before + 1)) "$log" | sed 's/^\(<[0-9]*>\)[^]]*quillmoth\[[0-9]*\]: /\1/' > "$work/lines"
    grep -q '^<22>' "$work/lines" && break
    sleep 0.1
    i=$((i + 1))
  done
  sleep 0.1
  tail -n +$((before + 1)) "$log" | sed 's/^\(<[0-9]*>\)[^]]*quillmoth\[[0-9]*\]: /\1/' > "$work/lines"
}

# check_summary WHAT LINE: the run logged LINE as its summary, and only one.
check_summary() {
  count=$(grep -c '^<22>summary: \|^<22>{' "$work/lines")
  [ "$count" = 1 ] || fail "$1: $count summary lines, expected 1"
  check_line "$1" "$work/lines" "<22>$2"
}

printf 'use_syslog yes\n' > "$work/kv.conf"
printf 'use_syslog yes\nlog_format json\n' > "$work/json.conf"
printf 'use_syslog yes\nbanned_files setup.exe/k\n' > "$work/kill.conf"
printf 'use_syslog no\n' > "$work/quiet.conf"
exe_summary='message_id="<20261222.4711@mail.example.org>" outcome=filtered filtered=2 renamed=1 deleted=1 banned=0 exec=1 rename="setup.exe" delete="[encoded attachment body]"'

run "$work/kv.conf" "$here/setup-exe.eml"
check_status "renamed attachment" 0 "$status"
check_line "renamed attachment: event line" "$work/lines" '<21>rename "setup.exe"'
check_summary "renamed attachment" "summary: $exe_summary"

run "$work/kv.conf" "$here/clean.eml"
check_summary "clean message" "summary: message_id=\"<$(sed -n 's/^Message-ID: <\(.*\)>$/\1/p' "$here/clean.eml")>\" outcome=delivered filtered=0 renamed=0 deleted=0 banned=0 exec=0"

run "$work/kill.conf" "$here/setup-exe.eml"
check_summary "killed message" 'summary: message_id="<20261222.4711@mail.example.org>" outcome=killed filtered=1 renamed=0 deleted=0 banned=1 exec=0'

# The command that should take the message fails: the message fails.
run "$work/kv.conf" "$here/setup-exe.eml" -p /bin/false
check_status "failing pipe command" 75 "$status"
check_summary "failing pipe command" "summary: $(printf '%s' "$exe_summary" | sed 's/outcome=filtered/outcome=failed/')"

run "$work/quiet.conf" "$here/setup-exe.eml"  # waits its 3 s
[ -s "$work/lines" ] && fail "use_syslog no: lines logged: $(cat "$work/lines")"

# A name made to look like more fields (a quote, blanks, "=", a line feed,
# a backslash), in JSON: one object, the name read back as it was.
sed "s|name=\"setup.exe\"|name*=utf-8''r%C3%A9sum%C3%A9%22%20outcome%3Ddelivered%0A%5C.exe|" \
  "$here/setup-exe.eml" > "$work/forged.eml"
run "$work/json.conf" "$work/forged.eml"
check_status "forged name (JSON)" 0 "$status"
sed -n 's/^<22>//p' "$work/lines" > "$work/summary.json"
python3 -c '
import json, sys
with open(sys.argv[1], "rb") as f:
    lines = f.read().decode("utf-8").splitlines()
assert len(lines) == 1, lines
s = json.loads(lines[0])
want = {"message_id": "<20261222.4711@mail.example.org>", "outcome": "filtered", "filtered": 2, "renamed": 1,
        "deleted": 1, "banned": 0, "exec": 1, "rename": ["utf-8\x27\x27r\u00e9sum\u00e9\" outcome=delivered\n\\.exe"],
        "delete": ["[encoded attachment body]"]}
assert s == want, s
' "$work/summary.json" || fail "forged name (JSON): the summary is not the one object expected: $(cat "$work/lines")"

# The same in key=value form: the name stays inside its quotes.
run "$work/kv.conf" "$work/forged.eml"
check_summary "forged name (key=value)" "summary: $(printf '%s' "$exe_summary" |
  sed "s|rename=\"setup.exe\"|rename=\"utf-8''résumé\\\\\" outcome=delivered\\\\x0a\\\\\\\\.exe\"|")"

finish
