#!/bin/sh
# What quillmoth-milter does as root with paths its user can change: the
# socket (in a directory that user owns) and the pid file. A helper swaps
# the path for a symlink to a root-owned file in a tight loop while the
# milter starts again and again; that file must stay as it was (mode,
# owner, bytes). Then the plain cases of the pid file: written with the
# milter's pid, a stale one replaced, a link left at its path left alone,
# the file gone after a clean stop.
#
# Usage: sh milter_root_files_test.sh PATH-OF-quillmoth (the milter is the
# quillmoth-milter beside it). Needs root, the user nobody and a C
# compiler (the helper).
. "$(dirname "$0")/lib.sh"

milter=$(dirname "$quillmoth")/quillmoth-milter
[ -x "$milter" ] || skip "no $milter (built only when libmilter-dev is installed)"
[ "$(id -u)" = 0 ] || skip "not root: the milter hands files over only as root"
id nobody >/dev/null 2>&1 || skip "no user nobody"
command -v cc >/dev/null 2>&1 || skip "no C compiler for the path-swapping helper"

chmod 755 "$work"
run=$work/run
mkdir "$run" && chown nobody "$run"
target=$work/secret
# reset_target: the root-owned file as it was, before each case.
reset_target() {
  printf 'root only\n' > "$target"
  chmod 600 "$target"
  chown root:root "$target"
}
target_state() { stat -c '%a %U:%G %s' "$target"; cat "$target"; }
reset_target
before=$(target_state)

# swap_loop MODE PATH SECONDS: in the background, puts a symlink to the
# target at PATH over and over (rename(2), atomic) for SECONDS. MODE
# "socket": each time a socket appears there; "always": without pause. A
# small C program: the window it aims at is a few microseconds wide.
cat > "$work/swap.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char **argv) {
  if (argc != 5) return 2;
  const int sockets_only = strcmp(argv[1], "socket") == 0;
  char link[4096];
  snprintf(link, sizeof link, "%s.swap", argv[2]);
  const time_t end = time(NULL) + atoi(argv[4]);
  long swaps = 0;
  for (long n = 0;; ++n) {
    if ((n & 0xffff) == 0 && time(NULL) >= end) break;
    struct stat st;
    if (sockets_only && (lstat(argv[2], &st) != 0 || !S_ISSOCK(st.st_mode))) continue;
    if (lstat(link, &st) != 0 && symlink(argv[3], link) != 0) continue;
    if (rename(link, argv[2]) == 0) ++swaps;
  }
  fprintf(stderr, "%ld swaps\n", swaps);
  return 0;
}
EOF
cc -O2 -o "$work/swap" "$work/swap.c" || skip "the path-swapping helper does not build"
swap_loop() {
  "$work/swap" "$1" "$2" "$target" "$3" &
  swapper=$!
}

# start_once ARGS...: starts the milter in the foreground and ends it (by
# pid) once it has exited on its own, dropped root, or had a second.
start_once() {
  "$milter" -f "$@" > "$work/milter.out" 2>&1 &
  pid=$!
  i=0
  while kill -0 "$pid" 2>/dev/null && [ $i -lt 100 ]; do
    uid=$(awk '/^Uid:/ { print $3 }' "/proc/$pid/status" 2>/dev/null)
    [ -n "$uid" ] && [ "$uid" != 0 ] && break
    [ -n "${2:-}" ] && [ "$1" = -P ] && [ -s "$run/pid" ] && [ ! -L "$run/pid" ] && break
    sleep 0.01
    i=$((i + 1))
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# race WHAT MODE PATH SECONDS STARTS ARGS...: swaps PATH (swap_loop MODE)
# while the milter starts with ARGS up to STARTS times (PATH cleared before
# each start); the root-owned file must stay as it was.
race() {
  what=$1 path=$3 starts=$5
  reset_target
  swap_loop "$2" "$path" "$4"
  shift 5
  n=0
  while [ $n -lt "$starts" ] && kill -0 "$swapper" 2>/dev/null; do
    rm -f "$path"
    start_once "$@"
    [ "$(target_state)" = "$before" ] || break
    n=$((n + 1))
  done
  kill "$swapper" 2>/dev/null
  wait "$swapper" 2>/dev/null
  check_status "$what: the root-owned file after $n starts (mode owner size, bytes)" "$before" "$(target_state)"
  rm -f "$path" "$path.swap"
}

# The socket, handed to nobody as root, while its name is swapped.
race "socket race" socket "$run/milter.sock" 60 500 -p "unix:$run/milter.sock" -u nobody -m 0660
# The pid file, written as root, while its name is swapped.
race "pid file race" always "$run/pid" 20 60 -P "$run/pid" -p "unix:$run/milter.sock"

# A link left at the pid file's path: left alone, the start fails.
reset_target
ln -s "$target" "$run/pid"
timeout -s KILL 10 "$milter" -f -P "$run/pid" -p "unix:$run/milter.sock" > "$work/milter.out" 2>&1
check_status "pid file path holding a link: the milter's exit" 75 "$?"
[ -L "$run/pid" ] || fail "pid file path holding a link: the link is gone"
check_text "pid file path holding a link: the milter's message" "$work/milter.out" "not a plain file"
check_status "pid file path holding a link: the target" "$before" "$(target_state)"
rm -f "$run/pid"

# A stale pid file is replaced with the new pid; a clean stop removes it.
printf '99999\n' > "$run/pid"
"$milter" -f -P "$run/pid" -p "unix:$run/milter.sock" > "$work/milter.out" 2>&1 &
pid=$!
i=0
while [ "$(cat "$run/pid" 2>/dev/null)" != "$pid" ] && [ $i -lt 100 ]; do
  sleep 0.05
  i=$((i + 1))
done
check_status "stale pid file: its content" "$pid" "$(cat "$run/pid" 2>/dev/null)"
stop_pid "$pid" 15 || fail "clean stop: the milter had to be killed"
[ -e "$run/pid" ] && fail "clean stop: the pid file is still there"

# Root that cannot drop its supplementary groups (a user namespace whose
# setgroups is denied, root mapped to root) must not start as the user
# it was given: exit 75 and a message.
if command -v unshare >/dev/null 2>&1 && unshare --user --map-root-user true 2>/dev/null; then
  timeout -s KILL 20 unshare --user --map-root-user "$milter" -f -u root -p "unix:$work/groups.sock" \
    > "$work/milter.out" 2>&1
  check_status "groups that cannot be dropped: the milter's exit" 75 "$?"
  check_text "groups that cannot be dropped: the milter's message" "$work/milter.out" "cannot drop the groups of root"
else
  echo "note: no user namespaces here; the case of groups that cannot be dropped is left out"
fi

finish
