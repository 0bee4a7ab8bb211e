#!/bin/sh
# Archives as the tools read them: a table of hiding tricks, formats, nested,
# encrypted and limit cases, built here from the format descriptions and
# with Debian's archive tools, each sent through the program with -d and the
# recommended configuration; the filtered attachments are then extracted with
# unzip, 7z, bsdtar and Python's zipfile, which must find no bad-listed file.
. "$(dirname "$0")/lib.sh"
command -v python3 >/dev/null || skip "python3 is not installed"
python3 "$here/archives/check_archives.py" "$quillmoth" "$source_dir/examples/recommended.conf" "$work" ||
  fail "archive cases (see above)"
finish
