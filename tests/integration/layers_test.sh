#!/bin/sh
# The layers of src/: a unit includes headers of its own directory and of
# the layers below it, never of one above it or beside it. Lowest first:
#
#   util                      byte strings, codecs, line reading, files
#   core                      the settings and run records, the directive table
#   config                    the configuration file, the settings report, shared options
#   mime                      header parsing, encoded words, charsets
#   archive                   archive formats
#   policy                    matching names against the lists, renaming, events
#   filter | delivery         the two passes over a message (neither includes the other)
#   engine                    one message through both passes
#   cli | milter              the front ends (neither includes the other)
#
# A new directory under src/ needs its place in `rank` below.
. "$(dirname "$0")/lib.sh"

src=${QM_LAYERS_SRC:-$source_dir/src}

rank() {
  case $1 in
    util) echo 0 ;;
    core) echo 1 ;;
    config) echo 2 ;;
    mime) echo 3 ;;
    archive) echo 4 ;;
    policy) echo 5 ;;
    filter | delivery) echo 6 ;;
    engine) echo 7 ;;
    cli | milter) echo 8 ;;
    *) echo none ;;
  esac
}

files=$(cd "$src" && find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.h.in' \) | sed 's|^\./||' | sort)
[ -n "$files" ] || fail "no sources under $src"
checked=0
for file in $files; do
  layer=${file%%/*}
  own=$(rank "$layer")
  if [ "$own" = none ] || [ "$layer" = "$file" ]; then
    fail "src/$file is in no layer (give its directory a place in layers_test.sh)"
    continue
  fi
  for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$src/$file"); do
    checked=$((checked + 1))
    case $header in
      */*) ;;
      *) fail "src/$file includes \"$header\", which names no layer"; continue ;;
    esac
    other=${header%%/*}
    [ "$other" = "$layer" ] && continue
    theirs=$(rank "$other")
    if [ "$theirs" = none ]; then
      fail "src/$file includes $header: $other is no layer"
    elif [ "$theirs" -ge "$own" ]; then
      fail "src/$file includes $header: $layer may not include $other (not below it)"
    fi
  done
done
echo "$checked includes checked"
finish
