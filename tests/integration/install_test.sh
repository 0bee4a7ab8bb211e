#!/bin/sh
# make install puts exactly the program, its two manual pages and the sample
# configuration (and, where it was built, the milter, its page and the
# example systemd unit) into the tree that PREFIX and DESTDIR name; the installed
# program runs; an administrator's quillmoth.conf is neither written nor
# removed; make uninstall takes away exactly what install put there.
. "$(dirname "$0")/lib.sh"

command -v make >/dev/null 2>&1 || skip "make is not installed; install not tested"

# The program is already built: -o keeps make from running the build (and
# CMake) again from inside the test run, and the settings of a make that
# runs the tests (make test PREFIX=...) must not reach this one.
build_dir=$(dirname "$quillmoth")
qm_make() {
  env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$source_dir" -o build -o "$build_dir/build.ninja" BUILD_DIR="$build_dir" "$@"
}

installed_files() {
  (cd "$1" && find . -type f | sort)
}

# An empty DESTDIR and the default PREFIX.
dest=$work/dest
qm_make install DESTDIR="$dest" > "$work/make.out" 2>&1 || { fail "make install failed:"; cat "$work/make.out"; }
installed_files "$dest" > "$work/files"
cat > "$work/expected" <<LIST
./usr/local/bin/quillmoth
./usr/local/etc/quillmoth.conf.sample
./usr/local/share/man/man1/quillmoth.1
./usr/local/share/man/man5/quillmoth.conf.5
LIST
if [ -x "$build_dir/quillmoth-milter" ]; then
  cat >> "$work/expected" <<LIST
./usr/local/sbin/quillmoth-milter
./usr/local/share/doc/quillmoth/quillmoth-milter.service
./usr/local/share/man/man8/quillmoth-milter.8
LIST
  sort -o "$work/expected" "$work/expected"
fi
cmp -s "$work/expected" "$work/files" || { fail "make install wrote other files:"; diff "$work/expected" "$work/files"; }
[ -x "$dest/usr/local/bin/quillmoth" ] || fail "the installed program is not executable"
"$dest/usr/local/bin/quillmoth" -V > "$work/version" 2>&1
check_status "installed quillmoth -V" 0 $?
check_line "installed quillmoth -V" "$work/version" "quillmoth $version"
if [ -x "$build_dir/quillmoth-milter" ]; then
  "$dest/usr/local/sbin/quillmoth-milter" -V > "$work/version" 2>&1
  check_status "installed quillmoth-milter -V" 0 $?
  check_line "installed quillmoth-milter -V" "$work/version" "quillmoth-milter $version"
fi
cmp -s "$source_dir/quillmoth.conf.sample" "$dest/usr/local/etc/quillmoth.conf.sample" ||
  fail "the installed sample differs from quillmoth.conf.sample"

qm_make uninstall DESTDIR="$dest" > "$work/make.out" 2>&1 || { fail "make uninstall failed:"; cat "$work/make.out"; }
[ -z "$(installed_files "$dest")" ] || { fail "make uninstall left files:"; installed_files "$dest"; }

# Another PREFIX, over a tree where the administrator has a configuration.
dest=$work/dest2
mkdir -p "$dest/opt/qm/etc"
printf 'add_subject [checked]\n' > "$dest/opt/qm/etc/quillmoth.conf"
cp "$dest/opt/qm/etc/quillmoth.conf" "$work/conf.before"
qm_make install DESTDIR="$dest" PREFIX=/opt/qm > "$work/make.out" 2>&1 || { fail "make install PREFIX=/opt/qm failed:"; cat "$work/make.out"; }
[ -x "$dest/opt/qm/bin/quillmoth" ] || fail "PREFIX=/opt/qm: no program in /opt/qm/bin"
[ -f "$dest/opt/qm/share/man/man1/quillmoth.1" ] || fail "PREFIX=/opt/qm: no quillmoth.1 in /opt/qm/share/man/man1"
[ -f "$dest/opt/qm/etc/quillmoth.conf.sample" ] || fail "PREFIX=/opt/qm: no sample in /opt/qm/etc"
cmp -s "$work/conf.before" "$dest/opt/qm/etc/quillmoth.conf" || fail "make install changed quillmoth.conf"
qm_make uninstall DESTDIR="$dest" PREFIX=/opt/qm > /dev/null 2>&1
[ "$(installed_files "$dest")" = "./opt/qm/etc/quillmoth.conf" ] ||
  { fail "make uninstall PREFIX=/opt/qm did not leave just quillmoth.conf:"; installed_files "$dest"; }

finish
