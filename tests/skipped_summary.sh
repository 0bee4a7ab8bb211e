#!/bin/sh
# The line `make test` ends with: how many tests CTest skipped and why, with
# the reason each script gave on its "SKIP: " line (an integration test
# skips, with exit code 77, when this machine lacks what it needs), read
# from CTest's log of its last run in BUILD-DIR.
#
# Usage: sh tests/skipped_summary.sh BUILD-DIR
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; total++; next }
  /^<end of output>$/ { name = "" }
  /^SKIP: / && name != "" {
    sub(/^SKIP: /, "")
    skipped[++n] = name " (" $0 ")"
    name = ""
  }
  END {
    if (n == 0) { printf "Skipped: none of the %d tests.\n", total; exit }
    line = sprintf("Skipped %d of %d tests: ", n, total)
    for (i = 1; i <= n; i++) line = line (i > 1 ? "; " : "") skipped[i]
    print line
  }' "$log"
