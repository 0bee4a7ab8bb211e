#!/bin/sh
# One version everywhere: the CMake project's is the one the programs print
# (-V and the X-Filtered-With stamp), the manual pages carry and the Debian
# changelog gives the packages.
. "$(dirname "$0")/lib.sh"

version=$(sed -n 's/^project(quillmoth VERSION \([0-9][0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { fail "no project version in CMakeLists.txt"; finish; }

# The changelog's newest entry, without a Debian revision (1.2.4-2 is still 1.2.4).
changelog=$(sed -n '1s/^quillmoth (\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")
[ "${changelog%-*}" = "$version" ] ||
  fail "the newest debian/changelog entry is ${changelog:-missing}, the project's version $version"

"$quillmoth" -V > "$work/version" 2>&1
check_line "quillmoth -V" "$work/version" "quillmoth $version"
milter=$(dirname "$quillmoth")/quillmoth-milter
if [ -x "$milter" ]; then
  "$milter" -V > "$work/version" 2>&1
  check_line "quillmoth-milter -V" "$work/version" "quillmoth-milter $version"
fi
printf 'Subject: s\n\nbody\n' | "$quillmoth" -c /dev/null > "$work/stamped" 2>/dev/null
check_line "the stamp" "$work/stamped" "X-Filtered-With: quillmoth $version"

for page in quillmoth.1 quillmoth.conf.5 quillmoth-milter.8; do
  grep -q "^\.TH .* \"quillmoth $version\"" "$source_dir/man/$page" ||
    fail "$page: its .TH line does not name quillmoth $version"
done

finish
