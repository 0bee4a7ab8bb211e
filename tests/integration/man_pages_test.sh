#!/bin/sh
# The manual pages format without a single warning, and they leave out no
# option of the program and no configuration directive.
. "$(dirname "$0")/lib.sh"

command -v groff >/dev/null 2>&1 ||
  skip "groff is not installed (apt-get install groff-base); manual pages not checked"

for page in "$source_dir/man/quillmoth.1" "$source_dir/man/quillmoth.conf.5" "$source_dir/man/quillmoth-milter.8"; do
  if ! groff -man -ww -z "$page" > "$work/groff.out" 2>&1 || [ -s "$work/groff.out" ]; then
    fail "$(basename "$page") does not format cleanly:"
    cat "$work/groff.out"
  fi
done

# Every long option the help text lists is described in quillmoth(1).
if [ -x "$quillmoth" ]; then
  options=$("$quillmoth" --help | grep -o -e '--[a-z]*' | sort -u)
  [ -n "$options" ] || fail "quillmoth --help lists no long option"
  for option in $options; do
    grep -Fq -e "\\-\\-${option#--}" "$source_dir/man/quillmoth.1" ||
      fail "quillmoth.1 does not describe $option"
  done
fi

# Every long option of the milter is described in quillmoth-milter(8).
milter=$(dirname "$quillmoth")/quillmoth-milter
if [ -x "$milter" ]; then
  options=$("$milter" --help | grep -o -e '--[a-z]*' | sort -u)
  [ -n "$options" ] || fail "quillmoth-milter --help lists no long option"
  for option in $options; do
    grep -Fq -e "\\-\\-${option#--}" "$source_dir/man/quillmoth-milter.8" ||
      fail "quillmoth-milter.8 does not describe $option"
  done
fi

for directive in $defaulted_directives $empty_directives; do
  grep -Eq "^\.B[IR]? $directive( |\$)" "$source_dir/man/quillmoth.conf.5" ||
    fail "quillmoth.conf.5 does not describe $directive"
done

finish
