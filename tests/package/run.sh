#!/bin/sh
# The Debian packages as an administrator gets them: built (tools/build-debs,
# lintian included), installed with apt-get on this machine, the installed
# program run on a message with /etc/quillmoth.conf, the installed milter
# started as its systemd unit starts it (this machine runs no systemd: the
# unit's ExecCondition and ExecStart, as its user, with the environment of
# /etc/default/quillmoth-milter) and a message sent through a throwaway
# Postfix to it; then both packages removed and purged, and nothing left
# behind but the system user quillmoth and its group.
#
# Usage (root): sh tests/package/run.sh. With QM_DEB_DIR naming a directory
# that holds the packages it installs those instead of building them. It
# purges a quillmoth it finds installed only when an earlier run of this
# test left it (a mark in /tmp); an administrator's install makes it fail.
# Exits 77 (skipped) when this machine cannot run it.
. "$(dirname "$0")/../integration/lib.sh"
. "$source_dir/tests/integration/postfix_lib.sh"

[ "$(id -u)" = 0 ] || skip "not root: installing packages needs root; packages not tested"
for tool in apt-get dpkg-query flock; do
  command -v "$tool" >/dev/null 2>&1 || skip "no $tool: not a Debian system; packages not tested"
done
reason=$(pf_unavailable) && skip "$reason"

program=/usr/bin/quillmoth
milter=/usr/sbin/quillmoth-milter
unit=/lib/systemd/system/quillmoth-milter.service
defaults=/etc/default/quillmoth-milter
sock=/run/quillmoth/milter.sock
version=$(sed -n 's/^project(quillmoth VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
apt_wait="-o DPkg::Lock::Timeout=600"
chmod 755 "$work" # apt reads the packages as the user _apt

# The packages, built from this tree unless given.
deb_dir=${QM_DEB_DIR:-$work/deb}
if [ -z "${QM_DEB_DIR:-}" ]; then
  JOBS=${JOBS:-6} sh "$source_dir/tools/build-debs" "$deb_dir" > "$work/build.out" 2>&1 || {
    cat "$work/build.out"
    echo "FAIL: the packages do not build"
    exit 1
  }
fi
debs=$(ls "$deb_dir"/quillmoth_"$version"_*.deb "$deb_dir"/quillmoth-milter_"$version"_*.deb 2>/dev/null)
[ "$(echo "$debs" | grep -c .)" = 2 ] || {
  echo "FAIL: no quillmoth and quillmoth-milter $version packages in $deb_dir:"
  ls "$deb_dir"
  exit 1
}

# One run at a time on this machine: the packages are installed system-wide.
exec 8>> /tmp/quillmoth-package-tests.lock
flock -w 600 8 || { echo "FAIL: another package test holds /tmp/quillmoth-package-tests.lock"; exit 1; }
mark=/tmp/quillmoth-package-tests.installed
# known PACKAGE: dpkg has it, installed or with its configuration files left.
known() { dpkg-query -W -f '${Status}\n' "$1" 2>/dev/null | grep -qv ' not-installed$'; }
purge() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $apt_wait quillmoth-milter quillmoth > "$work/purge.out" 2>&1
}
if known quillmoth || known quillmoth-milter; then
  [ -e "$mark" ] || {
    echo "FAIL: quillmoth is installed on this machine, and not by this test: it would be purged"
    exit 1
  }
  echo "purging the packages an earlier run of this test left installed"
  purge || { cat "$work/purge.out"; exit 1; }
fi

# What has "quillmoth" in its name outside the temporary directories
# (those of a source install and the unpacked test tools included): after
# the purge it must be what it was before the install.
system_names() {
  find /etc /usr /lib /var /run -xdev \( -path /var/tmp -o -path /var/cache/apt \) -prune -o \
    -name '*quillmoth*' -print 2>/dev/null | sort
}
system_names > "$work/names.before"

milter_pid=
# libmilter takes a few seconds to end after SIGTERM.
stop_milter() {
  [ -n "$milter_pid" ] || return 0
  stop_pid "$milter_pid" 10 || fail "the milter did not end within 10 s of SIGTERM"
  milter_pid=
}
on_exit '{ known quillmoth || known quillmoth-milter; } && { purge || cat "$work/purge.out"; }; rm -f "$mark"'
on_exit stop_milter
on_exit pf_cleanup

touch "$mark"
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $apt_wait --no-install-recommends $debs \
  > "$work/install.out" 2>&1 || { cat "$work/install.out"; echo "FAIL: apt-get cannot install the packages"; exit 1; }

# As installed.
for package in quillmoth quillmoth-milter; do
  check_status "$package: installed version" "$version" "$(dpkg-query -W -f '${Version}' "$package")"
done
check_status "conffiles of quillmoth" /etc/quillmoth.conf \
  "$(dpkg-query -W -f '${Conffiles}' quillmoth | awk 'NF { print $1 }')"
check_status "conffiles of quillmoth-milter" "$defaults" \
  "$(dpkg-query -W -f '${Conffiles}' quillmoth-milter | awk 'NF { print $1 }')"
check_status "the system user quillmoth (home, shell)" "/nonexistent /usr/sbin/nologin" \
  "$(getent passwd quillmoth | awk -F: '{ print $6, $7 }')"
uid=$(id -u quillmoth 2>/dev/null)
[ -n "$uid" ] && [ "$uid" -lt 1000 ] || fail "quillmoth is not a system user (uid ${uid:-none})"
check_status "the runtime directory /run/quillmoth (mode owner:group)" "755 root:root" \
  "$(stat -c '%a %U:%G' /run/quillmoth 2>&1)"
[ -L /etc/systemd/system/multi-user.target.wants/quillmoth-milter.service ] ||
  fail "the unit is not enabled (no link in multi-user.target.wants)"
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify --man=no "$unit" > "$work/verify.out" 2>&1 && ! [ -s "$work/verify.out" ] ||
    { fail "systemd-analyze verify $unit:"; cat "$work/verify.out"; }
fi
"$program" -V > "$work/version" 2>&1
check_line "$program -V" "$work/version" "quillmoth $version"
for page in /usr/share/man/man1/quillmoth.1.gz /usr/share/man/man5/quillmoth.conf.5.gz \
  /usr/share/man/man8/quillmoth-milter.8.gz; do
  [ -f "$page" ] || fail "no manual page $page"
done
zgrep -q '/etc/quillmoth\.conf' /usr/share/man/man5/quillmoth.conf.5.gz ||
  fail "quillmoth.conf(5) does not name /etc/quillmoth.conf"
cmp -s /etc/quillmoth.conf /usr/share/doc/quillmoth/examples/quillmoth.conf.sample ||
  fail "/etc/quillmoth.conf is not the sample"
if [ -f "$source_dir/examples/recommended.conf" ]; then
  [ -f /usr/share/doc/quillmoth/examples/recommended.conf ] ||
    fail "examples/recommended.conf is not installed under /usr/share/doc/quillmoth/examples"
fi

# The program reads /etc/quillmoth.conf without -c: as shipped it sets
# nothing (no warning, the defaults), and what is added to it takes effect.
"$program" < "$here/../integration/setup-exe.eml" > "$work/out" 2> "$work/err"
check_status "$program with /etc/quillmoth.conf" 0 $?
[ -s "$work/err" ] && { fail "$program wrote to standard error:"; cat "$work/err"; }
check_filtered_setup_exe "$program with /etc/quillmoth.conf" "$work/out"
printf 'add_subject [package]\n' >> /etc/quillmoth.conf
"$program" < "$here/../integration/setup-exe.eml" > "$work/program.eml" 2> "$work/err"
check_status "$program with add_subject in /etc/quillmoth.conf" 0 $?
check_line "$program with add_subject in /etc/quillmoth.conf" "$work/program.eml" "Subject: [package] Your installer"

# The milter's unit: skipped until /etc/default/quillmoth-milter names a
# socket. Its lines are run as systemd would run them: the environment file
# read, $$ for $, ${NAME} and $NAME from that environment.
unit_line() {
  sed -n "s/^$1=//p" "$unit" | sed 's/\$\$/$/g'
}
# as_unit COMMAND-LINE, in a subshell of its own (it becomes the command).
as_unit() {
  set -a
  . "$defaults"
  set +a
  eval "exec ${unit_user:+runuser -u $unit_user -- }$1"
}
unit_user=$(unit_line User)
condition=$(unit_line ExecCondition)
[ -n "$condition" ] || fail "the unit has no ExecCondition"
(as_unit "$condition") && fail "the unit would start with $defaults as shipped"
sed -i "s|^SOCKET=.*|SOCKET=unix:$sock|" "$defaults"
(as_unit "$condition") || fail "the unit would not start with SOCKET set in $defaults"

# The milter as the unit starts it, then Postfix with it.
start=$(unit_line ExecStart)
case $start in "$milter "*) ;; *) fail "the unit's ExecStart does not run $milter: $start" ;; esac
as_unit "$start" > "$work/milter.log" 2>&1 &
milter_pid=$!
i=0
while ! [ -S "$sock" ] && kill -0 "$milter_pid" 2>/dev/null && [ $i -lt 50 ]; do
  sleep 0.1
  i=$((i + 1))
done
[ -S "$sock" ] || { fail "the milter did not open $sock:"; cat "$work/milter.log"; finish; }
check_status "the milter's socket (mode owner:group)" "660 quillmoth:postfix" "$(stat -c '%a %U:%G' "$sock")"
check_status "the milter's user ids (real effective saved)" "$uid $uid $uid" \
  "$(awk '/^Uid:/ { print $2, $3, $4 }' "/proc/$milter_pid/status")"

pf_lock || { echo "FAIL: another Postfix test holds $pf_lock_file"; exit 1; }
pf_setup "$work/postfix" || exit 1
pf_add_mailbox alice || exit 1
pf_main_cf "smtpd_milters = unix:$sock" 'non_smtpd_milters = $smtpd_milters' \
  "milter_default_action = tempfail" || exit 1
pf_start || { pf_print_log; exit 1; }
if pf_send "$work/send.log" bob@example.org "alice@$pf_domain" "$here/../integration/setup-exe.eml" &&
  pf_wait_delivered "to=<alice@" && check_delivered_once "through Postfix" "$pf_dir/mail/alice/Maildir"; then
  pf_without_own_fields "$delivered" > "$work/delivered.eml"
  cmp -s "$work/program.eml" "$work/delivered.eml" || {
    fail "the message through Postfix and the milter differs from the program's output:"
    diff "$work/program.eml" "$work/delivered.eml" | head -20
    pf_print_log
  }
else
  fail "the message did not arrive through Postfix and the milter"
  pf_print_log
  cat "$work/milter.log"
fi
pf_cleanup
stop_milter

# Removed: the programs go, the configuration stays; purged: that goes too,
# and so does everything else but the user.
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq $apt_wait quillmoth-milter quillmoth > "$work/remove.out" 2>&1 ||
  { fail "apt-get remove failed:"; cat "$work/remove.out"; }
[ -e "$program" ] || [ -e "$milter" ] && fail "apt-get remove left $program or $milter"
[ -f /etc/quillmoth.conf ] && [ -f "$defaults" ] || fail "apt-get remove took the configuration files"
purge || { fail "apt-get purge failed:"; cat "$work/purge.out"; }
rm -f "$mark"
for package in quillmoth quillmoth-milter; do
  known "$package" && fail "$package is still known to dpkg after the purge"
done
system_names > "$work/names.after"
cmp -s "$work/names.before" "$work/names.after" || {
  fail "the purge left these behind (> new since the install, < gone):"
  diff "$work/names.before" "$work/names.after"
}
[ -e /run/quillmoth ] && fail "the purge left /run/quillmoth"
left=$(find /etc /usr /var /run -xdev -path /var/tmp -prune -o -user quillmoth -print 2>/dev/null | head -5)
[ -n "$left" ] && fail "files of the user quillmoth are left: $left"
getent passwd quillmoth > /dev/null || fail "the purge removed the system user quillmoth (it stays)"

finish
