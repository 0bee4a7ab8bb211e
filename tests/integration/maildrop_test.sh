#!/bin/sh
# maildrop runs quillmoth with xfilter and delivers the result into a
# Maildir; when the filter fails, maildrop delivers nothing and exits with
# 75. Turned round, quillmoth hands its output to maildrop with -p, and a
# failed delivery there becomes quillmoth's 75.
. "$(dirname "$0")/lib.sh"

command -v maildrop >/dev/null 2>&1 ||
  skip "maildrop is not installed (apt-get install maildrop); maildrop integration not tested"

make_maildir() {
  rm -rf "$1"
  mkdir -p "$1/tmp" "$1/new" "$1/cur"
}

# write_mailfilter FILE LINE...: a filter file; maildrop wants it private.
write_mailfilter() {
  file=$1
  shift
  { echo 'SHELL="/bin/sh"'; printf '%s\n' "$@"; } > "$file"
  chmod 600 "$file"
}

# run_maildrop FILTER-FILE: one delivery of the fixture; sets $status and
# leaves maildrop's diagnostics in $work/maildrop.err.
run_maildrop() {
  (cd "$work" && HOME=$work maildrop "$1" < "$here/setup-exe.eml") 2> "$work/maildrop.err"
  status=$?
}

# xfilter: a message with an .exe attachment arrives filtered.
make_maildir "$work/Maildir"
write_mailfilter "$work/xfilter-ok" "xfilter \"$quillmoth -c /dev/null\"" "to \"$work/Maildir/\""
run_maildrop "$work/xfilter-ok"
check_status "xfilter delivery" 0 "$status"
if check_delivered_once "xfilter delivery" "$work/Maildir"; then
  check_arrived_whole "xfilter delivery" "$delivered"
  check_filtered_setup_exe "xfilter delivery" "$delivered"
fi

# xfilter with temporary failures of the filter.
for failing in "-p false" ">/dev/full"; do
  what="xfilter failing with 75 ($failing)"
  make_maildir "$work/Maildir"
  write_mailfilter "$work/xfilter-fail" "xfilter \"$quillmoth -c /dev/null $failing\"" \
    "to \"$work/Maildir/\""
  run_maildrop "$work/xfilter-fail"
  check_status "$what" 75 "$status"
  check_text "$what" "$work/maildrop.err" "Unable to filter message"
  check_nothing_delivered "$what" "$work/Maildir"
done

# -p maildrop: quillmoth filters, maildrop delivers.
make_maildir "$work/Maildir"
write_mailfilter "$work/deliver" "to \"$work/Maildir/\""
"$quillmoth" -c /dev/null -p maildrop "$work/deliver" < "$here/setup-exe.eml" > "$work/out" 2> "$work/err"
status=$?
check_status "-p maildrop" 0 "$status"
if check_delivered_once "-p maildrop" "$work/Maildir"; then
  check_arrived_whole "-p maildrop" "$delivered"
  check_filtered_setup_exe "-p maildrop" "$delivered"
fi
[ -s "$work/out" ] && fail "-p maildrop: the message also went to standard output"

# -p maildrop into a Maildir that does not exist: maildrop fails with 75,
# and so must quillmoth.
write_mailfilter "$work/deliver-nowhere" "to \"$work/no-such-dir/Maildir/\""
"$quillmoth" -c /dev/null -p maildrop "$work/deliver-nowhere" < "$here/setup-exe.eml" > /dev/null 2>&1
status=$?
check_status "-p maildrop, delivery failing" 75 "$status"

finish
