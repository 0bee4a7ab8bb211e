#!/bin/sh
# procmail runs quillmoth as a filtering recipe and delivers the result into
# a Maildir. When the filter fails for now (exit 75), the error recipe makes
# procmail stop with 75 too, so the mail system keeps the message; nothing
# reaches the Maildir.
. "$(dirname "$0")/lib.sh"

command -v procmail >/dev/null 2>&1 ||
  skip "procmail is not installed (apt-get install procmail); procmail integration not tested"

# The recipe shown in the README and in quillmoth(1), with the filter command
# of the case at hand.
write_procmailrc() {
  cat > "$work/procmailrc" <<RC
SHELL=/bin/sh
MAILDIR=$work
DEFAULT=$work/Maildir/
LOGFILE=$work/procmail.log

:0 fw
| $1

:0 e
{
  EXITCODE=75
  HOST
}

:0
Maildir/
RC
}

# run_procmail FILTER-COMMAND: one delivery of the fixture; sets $status.
run_procmail() {
  write_procmailrc "$1"
  rm -rf "$work/Maildir" "$work/procmail.log"
  (cd "$work" && HOME=$work procmail "$work/procmailrc" < "$here/setup-exe.eml")
  status=$?
}

# A message with an .exe attachment arrives filtered.
run_procmail "$quillmoth -c /dev/null"
check_status "filtered delivery" 0 "$status"
if check_delivered_once "filtered delivery" "$work/Maildir"; then
  check_arrived_whole "filtered delivery" "$delivered"
  check_filtered_setup_exe "filtered delivery" "$delivered"
fi

# Temporary failures of the filter: the pipe command fails, the output
# cannot be written. procmail logs the filter's 75 and defers.
for filter in "$quillmoth -c /dev/null -p false" "$quillmoth -c /dev/null >/dev/full"; do
  what="filter failing with 75 ($(echo "$filter" | sed 's/.*-c \/dev\/null //'))"
  run_procmail "$filter"
  check_status "$what" 75 "$status"
  check_text "$what" "$work/procmail.log" "Program failure (75)"
  check_nothing_delivered "$what" "$work/Maildir"
done

finish
