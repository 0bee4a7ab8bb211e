#!/bin/sh
# quillmoth.conf.sample names every directive and, as shipped, sets nothing:
# its settings report is the default one. Its commented-out lines carry the
# defaults: uncommented, they give the default report as well.
. "$(dirname "$0")/lib.sh"

sample=$source_dir/quillmoth.conf.sample

for directive in $defaulted_directives; do
  grep -Eq "^#$directive[ =	]" "$sample" ||
    fail "the sample has no commented-out default line for $directive"
done
for directive in $empty_directives; do
  grep -Eq "^#[ 	]*$directive[ =	]" "$sample" || fail "the sample does not show $directive"
done

# report CONFIG-FILE: the settings report of that file, with the line that
# names the file replaced, so reports of different files compare.
report() {
  "$quillmoth" -c "$1" -s 2> "$work/report" > "$work/stdout"
  status=$?
  check_status "-s with $(basename "$1")" 0 "$status"
  [ -s "$work/stdout" ] && fail "-s with $(basename "$1") wrote to standard output"
  sed '2s/.*/  (configuration file)/' "$work/report"
}

: > "$work/empty.conf"
report "$work/empty.conf" > "$work/default.report"
grep -Fxq "Configuration directives:" "$work/default.report" ||
  fail "the settings report of an empty configuration lacks its directives"

report "$sample" > "$work/sample.report"
cmp -s "$work/default.report" "$work/sample.report" || {
  fail "the sample as shipped does not give the default settings:"
  diff "$work/default.report" "$work/sample.report"
}

pattern=$(echo $defaulted_directives | tr ' ' '|')
sed -E "s/^#($pattern)([ =	])/\\1\\2/" "$sample" > "$work/uncommented.conf"
report "$work/uncommented.conf" > "$work/uncommented.report"
cmp -s "$work/default.report" "$work/uncommented.report" || {
  fail "the default lines of the sample, uncommented, do not give the default settings:"
  diff "$work/default.report" "$work/uncommented.report"
}

finish
