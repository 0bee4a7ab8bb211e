#!/bin/sh
# The milter's bounds on a message header, through the milter protocol
# spoken by a small client: 10,000 fields are filtered, one more is refused
# for now (451) with a log line, and a 16 MiB header of tiny fields is
# refused the same way while the milter's peak memory stays under 64 MiB.
#
# Usage: sh milter_limits_test.sh PATH-OF-quillmoth (the milter is the
# quillmoth-milter beside it). Needs python3 (the client).
. "$(dirname "$0")/lib.sh"

milter=$(dirname "$quillmoth")/quillmoth-milter
[ -x "$milter" ] || skip "quillmoth-milter is not built (libmilter-dev missing)"
command -v python3 >/dev/null 2>&1 || skip "no python3 for the milter protocol client"

sock=$work/milter.sock
"$milter" -f -c /dev/null -p "unix:$sock" -m 0600 -T "$work" > "$work/milter.log" 2>&1 &
milter_pid=$!
on_exit 'kill -KILL $milter_pid 2>/dev/null; wait $milter_pid 2>/dev/null'
i=0
while [ ! -S "$sock" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
[ -S "$sock" ] || { fail "the milter did not open its socket"; cat "$work/milter.log"; finish; }

# client FIELDS: one message whose header is FIELDS fields "a:" (value
# empty), and a short body; prints the milter's answer to the end of the
# header and, when that was to go on, its answers to the end of the message
# (one letter each, with the reply text of a 'y'; the client sends no "v"
# macro, so fields for the end come as inserts, 'i', as for Sendmail).
cat > "$work/client.py" <<'EOF'
import socket, struct, sys

def packet(cmd, data=b""):
    return struct.pack(">I", len(data) + 1) + cmd + data

def read_reply(s):
    head = b""
    while len(head) < 4:
        more = s.recv(4 - len(head))
        if not more:
            raise SystemExit("the milter closed the connection")
        head += more
    size = struct.unpack(">I", head)[0]
    body = b""
    while len(body) < size:
        more = s.recv(size - len(body))
        if not more:
            raise SystemExit("the milter closed the connection")
        body += more
    return body[:1].decode(), body[1:]

def describe(cmd, data):
    return cmd + (" " + data.rstrip(b"\0").decode() if cmd == "y" else "")

fields = int(sys.argv[2])
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
NR_HDR, LEADSPC = 0x80, 0x100000
s.sendall(packet(b"O", struct.pack(">III", 6, 0x1FF, NR_HDR | LEADSPC)))
cmd, data = read_reply(s)
assert cmd == "O", cmd
if not struct.unpack(">III", data[:12])[2] & NR_HDR:
    raise SystemExit("the milter did not take header fields without replies")
s.sendall(packet(b"C", b"client.example.org\0U"))
assert read_reply(s)[0] == "c"
s.sendall(packet(b"M", b"<bob@example.org>\0"))
assert read_reply(s)[0] == "c"
one = packet(b"L", b"a\0\0")
batch = one * 65536
sent = 0
while sent + 65536 <= fields:
    s.sendall(batch)
    sent += 65536
s.sendall(one * (fields - sent))
s.sendall(packet(b"N"))
cmd, data = read_reply(s)
print("eoh", describe(cmd, data))
if cmd == "c":
    s.sendall(packet(b"B", b"body\r\n"))
    assert read_reply(s)[0] == "c"
    s.sendall(packet(b"E"))
    answers = []
    while True:
        cmd, data = read_reply(s)
        answers.append(cmd)
        if cmd in "cartyd":
            break
    print("eom", "".join(answers))
s.sendall(packet(b"Q"))
EOF

hwm() { awk '/^VmHWM:/ { print $2 }' "/proc/$milter_pid/status"; }

# At the bound: filtered (two stamp fields added, then go on).
python3 "$work/client.py" "$sock" 10000 > "$work/at.out" 2>&1
check_line "10000 fields" "$work/at.out" "eoh c"
grep -Eq '^eom [hi]{2}c$' "$work/at.out" || fail "10000 fields: not two fields added and go on: $(cat "$work/at.out")"

# One more: refused for now at the end of the header, with a log line.
python3 "$work/client.py" "$sock" 10001 > "$work/over.out" 2>&1
check_text "10001 fields" "$work/over.out" "eoh y 451 4.3.0"
check_text "10001 fields: the milter's log" "$work/milter.log" "refused for now: the header has more than 10000 fields"

# 16 MiB of "a:" lines, 5.6 million fields.
python3 "$work/client.py" "$sock" 5592405 > "$work/huge.out" 2>&1
check_text "16 MiB of tiny fields" "$work/huge.out" "eoh y 451 4.3.0"
peak=$(hwm)
if ldd "$milter" 2>/dev/null | grep -q libasan; then
  echo "milter peak memory: not checked in a sanitizer build ($peak KiB)"
elif [ -z "$peak" ]; then
  fail "16 MiB of tiny fields: the milter is gone"
else
  echo "milter peak memory after 16 MiB of tiny fields: $peak KiB"
  [ "$peak" -lt 65536 ] || fail "16 MiB of tiny fields: the milter's peak memory is $peak KiB (limit 64 MiB)"
fi

finish
