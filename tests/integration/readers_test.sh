#!/bin/sh
# Attack messages through quillmoth, read back by real mail readers: Python's
# email package, munpack, reformime, ripmime and uudeview, on the cases of
# readers/cases_*.py (generated part headers among them). A reader that is
# not installed is reported as skipped in the output; without python3 the
# test is skipped.
. "$(dirname "$0")/lib.sh"

command -v python3 >/dev/null 2>&1 || skip "python3 is not installed; real-reader test not run"
python3 "$here/readers/check_readers.py" "$quillmoth" || fail "a reader saw a bad-list name (see above)"

finish
