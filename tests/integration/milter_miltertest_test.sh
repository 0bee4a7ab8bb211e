#!/bin/sh
# The milter's exact operations, checked with miltertest on a unix socket:
# an .exe attachment (Subject changed, stamps added, body replaced), a clean
# message (exactly the two stamps), old stamps renamed where they stand (as
# Postfix and as Sendmail number the places),
# Delivered-To removed under -l, a kill refused with 550 5.7.1 (or discarded
# with --kill=discard), a spool
# that cannot be written (a file-size limit) answered with a temporary
# failure, and the quarantine: the original stored and named in a field, or
# a temporary failure when it cannot be stored.
. "$(dirname "$0")/lib.sh"

milter=$(dirname "$quillmoth")/quillmoth-milter
[ -x "$milter" ] || skip "quillmoth-milter is not built (libmilter-dev missing)"
command -v miltertest >/dev/null 2>&1 || skip "miltertest is not installed"

pids=""
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

# start NAME [OPTIONS...]: a milter on $work/NAME.sock, logging to
# $work/NAME.log (a later -c overrides the empty configuration); under a
# file-size limit of $limit KiB when that is set.
start() {
  name=$1
  shift
  (if [ -n "${limit:-}" ]; then ulimit -f "$limit"; fi
   exec "$milter" -f -c /dev/null -p "unix:$work/$name.sock" -m 0600 -T "$work" "$@" > "$work/$name.log" 2>&1) &
  pids="$pids $!"
  i=0
  while [ ! -S "$work/$name.sock" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  [ -S "$work/$name.sock" ] || fail "$name: the milter did not open its socket"
}

# run_lua NAME: runs $work/NAME.lua (the common part first) against NAME's socket.
run_lua() {
  { sed "s|@SOCKET@|unix:$work/$1.sock|" "$work/common.lua"; cat "$work/$1.lua"; echo 'end)'
    echo 'if not ok then print("FAIL: " .. tostring(err)) os.exit(1) end'; } > "$work/$1.run.lua"
  miltertest -s "$work/$1.run.lua" > "$work/$1.out" 2>&1 || { fail "$1:"; cat "$work/$1.out"; }
}

# miltertest puts the space after the colon itself: values are given without it.
cat > "$work/common.lua" <<'LUA'
local function check(ok, what) if not ok then error(what, 2) end end
-- The mail system's "v" macro says Postfix (it sends one by default)
-- unless `sendmail` is true (Sendmail sends none): the milter counts header
-- positions as that mail system does.
local function open_message(queue_id, sendmail)
  local conn = mt.connect("@SOCKET@", 40, 0.25)
  check(conn, "no connection")
  if not sendmail then mt.macro(conn, SMFIC_CONNECT, "v", "Postfix 3.7.11") end
  check(mt.conninfo(conn, "client.example.org", "127.0.0.1") == nil, "conninfo")
  -- the milter asks not to be sent the steps it has no use for
  if not mt.test_option(conn, SMFIP_NOHELO) then check(mt.helo(conn, "client.example.org") == nil, "helo") end
  mt.macro(conn, SMFIC_MAIL, "i", queue_id)
  check(mt.mailfrom(conn, "alice@example.org") == nil, "mailfrom")
  if not mt.test_option(conn, SMFIP_NORCPT) then check(mt.rcptto(conn, "bob@example.net") == nil, "rcptto") end
  return conn
end
local function send(conn, headers, body)
  for _, h in ipairs(headers) do check(mt.header(conn, h[1], h[2]) == nil, "header " .. h[1]) end
  check(mt.eoh(conn) == nil, "eoh")
  if body ~= "" then check(mt.bodystring(conn, body) == nil, "body") end
  check(mt.eom(conn) == nil, "eom")
end
local exe_body = "--f\r\nContent-Type: application/octet-stream; name=\"setup.exe\"\r\n" ..
  "Content-Transfer-Encoding: base64\r\n\r\nTVqQAAMAAAAEAAAA\r\n--f--\r\n"
local multipart = {"Content-Type", "multipart/mixed; boundary=\"f\""}
local ok, err = pcall(function()
LUA

cat > "$work/rename.lua" <<'LUA'
  local conn = open_message("4QEXE1")
  send(conn, {{"From", "alice@example.org"}, {"Subject", "Your installer"}, multipart}, exe_body)
  check(mt.getreply(conn) == SMFIR_CONTINUE, "exe: not accepted")
  check(mt.eom_check(conn, MT_HDRCHANGE, "Subject", " [filtered] Your installer"), "exe: Subject")
  check(mt.eom_check(conn, MT_HDRADD, "X-Filtered-With", " quillmoth 1.2.4"), "exe: stamp")
  check(mt.eom_check(conn, MT_HDRADD, "X-QuillMoth-Info", " mode=badlist action=rename count=2 (filtered)"), "exe: info")
  check(mt.eom_check(conn, MT_BODYCHANGE), "exe: body not replaced")
  check(not mt.eom_check(conn, MT_HDRDELETE), "exe: a field removed")
  mt.disconnect(conn)

  conn = open_message("4QCLEAN")
  send(conn, {{"From", "alice@example.org"}, {"Subject", "Lunch"}}, "See you at noon.\r\n")
  check(mt.getreply(conn) == SMFIR_CONTINUE, "clean: not accepted")
  check(mt.eom_check(conn, MT_HDRADD, "X-Filtered-With", " quillmoth 1.2.4"), "clean: stamp")
  check(mt.eom_check(conn, MT_HDRADD, "X-QuillMoth-Info", " mode=badlist action=rename count=0"), "clean: info")
  check(not mt.eom_check(conn, MT_HDRCHANGE), "clean: a field changed")
  check(not mt.eom_check(conn, MT_HDRINSERT), "clean: a field inserted")
  check(not mt.eom_check(conn, MT_HDRDELETE), "clean: a field removed")
  check(not mt.eom_check(conn, MT_BODYCHANGE), "clean: body replaced")

  conn = open_message("4QOLD")
  send(conn, {{"X-Filtered-With", "quillmoth 1.2.3"}, {"Delivered-To", "bob@example.net"}, {"Subject", "Fwd"}},
       "Forwarded.\r\n")
  check(mt.getreply(conn) == SMFIR_CONTINUE, "old stamps: not accepted")
  check(mt.eom_check(conn, MT_HDRDELETE, "X-Filtered-With"), "old stamps: not removed")
  -- from the bottom up: the new field goes before the next field that
  -- stays (Subject, the message's third; Postfix: 1 + 2, its own Received
  -- field first), and the old one is removed after that
  check(mt.eom_check(conn, MT_HDRINSERT, "Old-X-Filtered-With", " quillmoth 1.2.3", 3), "old stamps: not inserted at 3")
  check(mt.eom_check(conn, MT_HDRDELETE, "Delivered-To"), "-l: Delivered-To kept")
  check(mt.eom_check(conn, MT_HDRADD, "X-Filtered-With", " quillmoth 1.2.4"), "old stamps: stamp")
  check(not mt.eom_check(conn, MT_BODYCHANGE), "old stamps: body replaced")
  mt.disconnect(conn)

  -- Sendmail: 8 + 2, after entries of its own, and fields for the end are
  -- inserted after the message's 3 (an added one could take the place of a
  -- removed field of its name)
  conn = open_message("4QOLDSM", true)
  send(conn, {{"X-Filtered-With", "quillmoth 1.2.3"}, {"Delivered-To", "bob@example.net"}, {"Subject", "Fwd"}},
       "Forwarded.\r\n")
  check(mt.getreply(conn) == SMFIR_CONTINUE, "sendmail, old stamps: not accepted")
  check(mt.eom_check(conn, MT_HDRINSERT, "Old-X-Filtered-With", " quillmoth 1.2.3", 10), "sendmail: not inserted at 10")
  check(mt.eom_check(conn, MT_HDRINSERT, "X-Filtered-With", " quillmoth 1.2.4", 11), "sendmail: stamp not at 11")
  check(mt.eom_check(conn, MT_HDRINSERT, "X-QuillMoth-Info", " mode=badlist action=rename count=0", 12),
        "sendmail: info not at 12")
  check(not mt.eom_check(conn, MT_HDRADD), "sendmail: a field added")
  mt.disconnect(conn)
LUA

cat > "$work/kill.lua" <<'LUA'
  local conn = open_message("4QKILL")
  send(conn, {{"Subject", "Your installer"}, multipart}, exe_body)
  check(mt.getreply(conn) == SMFIR_REPLYCODE, "kill: no reply code")
  check(mt.eom_check(conn, MT_SMTPREPLY, "550", "5.7.1",
        "Message refused: it carries an attachment the site does not accept"), "kill: not 550 5.7.1")
  mt.disconnect(conn)
LUA

cat > "$work/discard.lua" <<'LUA'
  local conn = open_message("4QDISC")
  send(conn, {{"Subject", "Your installer"}, multipart}, exe_body)
  check(mt.getreply(conn) == SMFIR_DISCARD, "kill=discard: not discarded")
  mt.disconnect(conn)
LUA

cat > "$work/tempfail.lua" <<'LUA'
  local conn = open_message("4QBIG")
  check(mt.header(conn, "Subject", "Big") == nil, "header")
  check(mt.eoh(conn) == nil, "eoh")
  -- chunks of 60 KB, the size a mail system sends; the milter gives up on one
  local chunk = string.rep("0123456789abcdef0123456789abcdef0123456789abcdef012345678\r\n", 1000)
  for _ = 1, 4 do
    mt.bodystring(conn, chunk)
    if mt.getreply(conn) ~= SMFIR_CONTINUE then break end
  end
  if mt.getreply(conn) == SMFIR_CONTINUE then check(mt.eom(conn) == nil, "eom") end
  -- the 451 reply comes with the body chunk that could not be written
  check(mt.getreply(conn) == SMFIR_REPLYCODE or mt.getreply(conn) == SMFIR_TEMPFAIL, "spool failure: not refused")
  mt.disconnect(conn)

  -- header fields get no answer one by one: one that cannot be spooled is
  -- answered at the end of the header
  conn = open_message("4QHDR")
  for _ = 1, 200 do check(mt.header(conn, "X-Big", string.rep("y", 900)) == nil, "big header") end
  check(mt.eoh(conn) == nil, "eoh")
  check(mt.getreply(conn) == SMFIR_REPLYCODE or mt.getreply(conn) == SMFIR_TEMPFAIL, "header spool failure: not refused")
  mt.disconnect(conn)
LUA

cat > "$work/quarantine.lua" <<'LUA'
  local conn = open_message("4QQUAR")
  send(conn, {{"Subject", "Your installer"}, multipart}, exe_body)
  check(mt.getreply(conn) == SMFIR_CONTINUE, "quarantine: not accepted")
  check(mt.eom_check(conn, MT_HDRADD, "X-QuillMoth-Quarantine"), "quarantine: no field")
  check(mt.eom_check(conn, MT_BODYCHANGE), "quarantine: body not replaced")
  mt.disconnect(conn)
LUA

cat > "$work/quarantine_fails.lua" <<'LUA'
  local conn = open_message("4QQFAIL")
  send(conn, {{"Subject", "Your installer"}, multipart}, exe_body)
  check(mt.getreply(conn) == SMFIR_REPLYCODE or mt.getreply(conn) == SMFIR_TEMPFAIL, "quarantine failure: accepted")
  mt.disconnect(conn)
LUA

start rename -l
run_lua rename
check_text "queue id and event logged" "$work/rename.log" "4QEXE1: rename \"setup.exe\""

start kill -k
run_lua kill
check_text "refusal logged" "$work/kill.log" "4QKILL: refused: 550 5.7.1"

start discard --kill=discard
run_lua discard

# A file-size limit of 64 KiB: the spool of a 240 KB body cannot be written.
limit=64
start tempfail
limit=
run_lua tempfail
check_text "spool failure logged" "$work/tempfail.log" "4QBIG: cannot write the spool file: File too large"
check_text "header spool failure logged" "$work/tempfail.log" "4QHDR: cannot write the spool file: File too large"

# The quarantine: with -d the original is stored whole (as the milter got
# it, with LF line ends) and the delivered message names it.
mkdir "$work/q"
printf 'quarantine_dir %s\n' "$work/q" > "$work/q.conf"
start quarantine -c "$work/q.conf" -d
run_lua quarantine
stored=$(ls "$work/q/new" 2>/dev/null)
[ "$(echo "$stored" | grep -c .)" = 1 ] || fail "quarantine: not exactly one file stored: $stored"
check_text "quarantine: the original body is stored" "$work/q/new/$stored" "TVqQAAMAAAAEAAAA"
check_text "quarantine: the name is logged" "$work/quarantine.log" "4QQUAR: quarantine \"$stored\""

# A quarantine that cannot be written: a temporary failure, nothing delivered.
echo file > "$work/not-a-dir"
printf 'quarantine_dir %s\n' "$work/not-a-dir/q" > "$work/qbad.conf"
start quarantine_fails -c "$work/qbad.conf" -d
run_lua quarantine_fails
check_text "quarantine failure logged" "$work/quarantine_fails.log" "Error storing original in quarantine"

# A start on a path that is not a socket fails and leaves the file.
echo keep > "$work/plain"
"$milter" -f -c /dev/null -p "unix:$work/plain" > "$work/plain.out" 2>&1
check_status "a regular file at the socket path" 255 $?
check_line "the regular file is kept" "$work/plain" "keep"

finish
