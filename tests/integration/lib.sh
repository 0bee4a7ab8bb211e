# Shared by the integration scripts: the program under test, a scratch
# directory, skipping, and checks that name what went wrong and go on, so
# that one run shows every failure. A script ends with `finish`.
#
# Usage: sh SCRIPT [PATH-OF-BUILT-quillmoth]

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
quillmoth=${1:-$source_dir/build/quillmoth}
case $quillmoth in /*) ;; *) quillmoth=$(pwd)/$quillmoth ;; esac

work=$(mktemp -d "${TMPDIR:-/tmp}/qm-integration.XXXXXX") || exit 1
# on_exit COMMAND: run COMMAND when the script exits, however it ends (the
# last one registered runs first), before the scratch directory goes.
at_exit=
on_exit() {
  at_exit="$1; $at_exit"
}
trap 'eval "$at_exit"; rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM PIPE
failures=0

# Exit code 77 makes CTest report the test as skipped.
skip() {
  echo "SKIP: $*"
  exit 77
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# check_status WHAT EXPECTED ACTUAL
check_status() {
  [ "$2" = "$3" ] || fail "$1: exit status $3, expected $2"
}

# check_line WHAT FILE LINE: FILE holds LINE as a whole line.
check_line() {
  grep -Fxq -e "$3" "$2" 2>/dev/null || fail "$1: no line \"$3\" in $(basename "$2")"
}

# check_text WHAT FILE TEXT: FILE contains TEXT somewhere.
check_text() {
  grep -Fq -e "$3" "$2" 2>/dev/null || fail "$1: \"$3\" not found in $(basename "$2")"
}

# check_no_text WHAT FILE TEXT: FILE does not contain TEXT.
check_no_text() {
  if grep -Fq -e "$3" "$2" 2>/dev/null; then fail "$1: \"$3\" still in $(basename "$2")"; fi
}

# stop_pid PID [SECONDS]: ends a server this script started, a child of
# it: SIGTERM, SIGKILL when it is still there after SECONDS (default 10),
# then waits for it. Returns 1 when it had to kill.
stop_pid() {
  kill -TERM "$1" 2>/dev/null
  stop_i=0
  while kill -0 "$1" 2>/dev/null && [ $stop_i -lt $((${2:-10} * 10)) ]; do
    sleep 0.1
    stop_i=$((stop_i + 1))
  done
  stop_status=0
  kill -KILL "$1" 2>/dev/null && stop_status=1
  wait "$1" 2>/dev/null
  return $stop_status
}

# maildir_messages DIR: the delivered files of Maildir DIR, one a line.
maildir_messages() {
  find "$1/new" "$1/cur" -type f 2>/dev/null
}

# check_delivered_once WHAT DIR: exactly one message arrived in Maildir DIR;
# its path is left in $delivered. Fails (returns 1) otherwise, so that the
# caller skips the checks of its content.
check_delivered_once() {
  delivered=$(maildir_messages "$2")
  count=$(printf '%s' "$delivered" | grep -c .)
  [ "$count" = 1 ] && return 0
  fail "$1: $count messages in the Maildir, expected 1"
  return 1
}

# check_nothing_delivered WHAT DIR
check_nothing_delivered() {
  count=$(maildir_messages "$2" | grep -c .)
  [ "$count" = 0 ] || fail "$1: $count messages in the Maildir, expected none"
}

# check_filtered_setup_exe WHAT FILE: FILE is fixture setup-exe.eml after
# filtering with the defaults: the attachment renamed, its executable body
# dropped, the message stamped and its Subject prefixed.
check_filtered_setup_exe() {
  check_line "$1" "$2" "Subject: [filtered] Your installer"
  check_line "$1" "$2" "X-Filtered-With: quillmoth 1.2.4"
  check_line "$1" "$2" "X-QuillMoth-Info: mode=badlist action=rename count=2 (filtered)"
  check_line "$1" "$2" "Content-Type: application/unknown;"
  check_line "$1" "$2" "	name=\"setup_exe.bad\""
  check_line "$1" "$2" "	filename=\"setup_exe.bad\""
  check_no_text "$1" "$2" "setup.exe"
  check_no_text "$1" "$2" "TVqQ"
}

# check_arrived_whole WHAT FILE: the plumbing carried the message: its own
# header and its text part are there.
check_arrived_whole() {
  check_line "$1" "$2" "Message-ID: <20261222.4711@mail.example.org>"
  check_line "$1" "$2" "here is the setup program you asked for."
}

# The configuration directives: those with a value by default, then those
# that are empty by default (a value can never be empty, so these have no
# line that states their default).
defaulted_directives="delete_exe kill_exe search_zip pass_contentid full_rename use_syslog log_format
  generic_name new_extension new_mime_type add_subject htmlwarn_pos badlist goodlist"
empty_directives="subj_banned subj_exec subj_deleted subj_renamed
  warning_text warning_html add_header banned_files"

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}
