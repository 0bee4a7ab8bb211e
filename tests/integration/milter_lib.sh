# What the milter tests with a real mail system share, to be sourced after
# lib.sh: stopping the milter (lib.sh's stop_pid), sending over SMTP and the checks of what
# arrived, what was refused and what the milter logged. The test defines
# first:
#   mta_port, mta_domain     where its mail system listens, its domain
#   mta_fields_removed FILE  FILE without the fields the mail system adds
#   mta_maildir NAME         the Maildir of NAME's mail
#   mta_queue_id             the queue id of the message just sent, read
#                            from $transcript (empty when it was not taken)
# and sets milter_pid, milter_log and summary_offset (the size of the
# milter's log before the message at hand).

# stop_milter: by its pid (libmilter takes a few seconds to end).
stop_milter() {
  [ -n "$milter_pid" ] || return 0
  stop_pid "$milter_pid"
  milter_pid=
}

# send NAME FILE: SMTP from bob@example.org to NAME@$mta_domain; sets
# $status (swaks': 0 when the message was accepted) and $transcript.
# swaks ends the data with its own line break before the dot, so it gets
# the file without its last one (else an empty line is added at the end).
send() {
  transcript=$work/$1.smtp
  head -c -1 "$2" > "$work/data"
  swaks --server 127.0.0.1 --port "$mta_port" --helo client.example.org --timeout 30 \
    -f bob@example.org -t "$1@$mta_domain" --data "$work/data" > "$transcript" 2>&1
  status=$?
  rm -f "$work/data"
}

# check_as_program WHAT FILE MESSAGE: delivered FILE is, apart from the
# mail system's fields, byte for byte what the program makes of MESSAGE.
check_as_program() {
  "$quillmoth" -c "$work/quillmoth.conf" < "$3" > "$work/expected" 2>/dev/null
  mta_fields_removed "$2" > "$work/delivered"
  cmp -s "$work/expected" "$work/delivered" && return 0
  fail "$1: the delivered message differs from the program's output:"
  diff "$work/expected" "$work/delivered" | head -20
}

# check_stamped_only WHAT FILE MESSAGE: delivered FILE is, apart from the
# mail system's fields, MESSAGE with the two stamp fields of a message
# that had nothing to filter at the end of its header.
check_stamped_only() {
  {
    sed '/^$/q' "$3" | sed '$d'
    printf '%s\n' "X-Filtered-With: quillmoth 1.2.4" "X-QuillMoth-Info: mode=badlist action=rename count=0" ""
    sed '1,/^$/d' "$3"
  } > "$work/stamped"
  mta_fields_removed "$2" > "$work/delivered"
  cmp -s "$work/stamped" "$work/delivered" && return 0
  fail "$1: not the message with the two stamp fields:"
  diff "$work/stamped" "$work/delivered" | head -20
}

# check_refused WHAT NAME CODE-REGEX: the SMTP client was refused with a
# reply matching CODE-REGEX, and nothing reached NAME's Maildir.
check_refused() {
  [ "$status" != 0 ] || fail "$1: swaks reports the message accepted"
  grep -Eq "^<\*\*  *$3" "$transcript" || {
    fail "$1: no reply /$3/ in the SMTP dialogue:"
    grep '^<' "$transcript"
  }
  check_nothing_delivered "$1" "$(mta_maildir "$2")"
}

# check_summary WHAT TEXT: the milter logged one summary line for the
# message just sent: its queue id (the one the mail system's reply gives,
# when it took the message; any id when it did not), then TEXT.
check_summary() {
  qid=$(mta_queue_id)
  tail -c +$((summary_offset + 1)) "$milter_log" | sed -n 's/^quillmoth-milter: summary: //p' > "$work/summaries"
  count=$(grep -c . "$work/summaries")
  [ "$count" = 1 ] || { fail "$1: $count summary lines from the milter, expected 1"; return; }
  line=$(cat "$work/summaries")
  case $line in
    "queue_id=\"$qid\" "*) ;;
    queue_id=\"[0-9A-Za-z]*\"\ *) [ -z "$qid" ] || fail "$1: the summary line has not the queue id $qid: $line" ;;
    *) fail "$1: the summary line does not begin with a queue id: $line" ;;
  esac
  [ "${line#queue_id=\"*\" }" = "$2" ] || fail "$1: the summary line is \"$line\", expected the queue id and \"$2\""
}
