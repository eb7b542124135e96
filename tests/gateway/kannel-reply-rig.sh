#!/usr/bin/env bash
# Replies to voters through a real Kannel, the whole way: the program's main window
# (quorvel-gateway-window-driver) takes the voters' messages from Kannel's fake SMSC through
# smsbox, counts them, and answers through smsbox's sendsms; the fake SMSC prints what it got.
#
#   kannel-reply-rig.sh test DRIVER LISTER   a table of messages, each with its reply or none
#                                 (accepted, changed, over the limit, no such answer, closed, a
#                                 name as the sender, СТОП and СТАРТ, MinSeconds, PerHour),
#                                 Cyrillic and a long reply in two parts arriving whole, none sent
#                                 twice, and every reply delivered on record (the journal's U
#                                 records).
#   kannel-reply-rig.sh rate DRIVER LISTER [N] [RATE]   N messages (default 20,000) offered at
#                                 RATE a second (default 2,000) with replies on and with them
#                                 off, three times each: the intake rate of each run, the
#                                 replies sent and the driver's peak memory.
#
# LISTER is quorvel-gateway-receiver (it lists what is on record). Exit 77 (skipped) where
# Kannel is not installed. Uses only loopback ports of its own.
set -uo pipefail

mode="${1:-}"
receiver="${2:-}"
lister="${3:-}"
if { [ "$mode" != test ] && [ "$mode" != rate ]; } || [ ! -x "$receiver" ] || [ ! -x "$lister" ]; then
  echo "usage: $0 test|rate DRIVER LISTER [N] [RATE]" >&2
  exit 2
fi
VOTING=Kannel

# start_receiver, start_kannel, listing, records, fakesmsc_received, fail, stop_pid, ...
source "$(dirname "${BASH_SOURCE[0]}")/kannel-rig-common.sh"

# The driver's files live in the rig's folder.
receiver_args=(--list "$work/list-section.ini" --settings "$work/settings.ini")
sendsms_url="http://127.0.0.1:$sendsms_port/cgi-bin/sendsms"

write_settings() { # LINES: after the sending ones of [Gateway], sections of their own
  {
    printf 'SendUrl=%s\r\nSendUser=%s\r\nSendPassword=%s\r\n' "$sendsms_url" "$send_user" \
      "$send_password"
    printf '%s\r\n' "$@"
  } > "$work/settings.ini"
}
write_list() { # LINES OF THE VOTING'S SECTION
  printf '%s\r\n' '0=Да,da' '1=Нет,net' RepeatSuffix=1 "$@" > "$work/list-section.ini"
}
use_journal() { # FOLDER: a program folder of its own for the next start of the driver
  mkdir -p "$1"
  journal="$1/Received.txt"
}

# The fake SMSC runs for the whole rig: it takes in the lines appended to mo.txt as they come,
# and prints what bearerbox sends it. It takes one line each time its input becomes readable,
# so blank lines (it sends nothing for them) follow to take in what still waits.
# A read that times out part way through a line (the feeder descheduled on a busy machine) keeps
# what it read, and the line goes on whole with the next read.
feed_live() { # FILE
  local line begun="" me="$BASHPID"
  while :; do
    if IFS= read -r -t 0.02 line; then
      printf '%s\n' "$begun$line"
      begun=""
    else
      begun+="$line"
      printf '\n'
    fi
  done < <(tail -n +1 -f --pid="$me" "$1")
}
connections() { grep -c 'Fakesmsc client connected' "$work/bearerbox.log" 2>/dev/null; }
start_fakesmsc() { # [OPTIONS AND MESSAGES...]: without them, the lines appended to mo.txt
  local i before
  before="$(connections)"
  : > "$work/fakesmsc.out"
  : > "$work/mo.txt"
  rm -f "$work/feed"
  mkfifo "$work/feed"
  feed_live "$work/mo.txt" > "$work/feed" &
  feeder_pid=$!
  [ $# != 0 ] || set -- -i 0 -m 100000
  "$FAKESMSC" -H 127.0.0.1 -r "$smsc_port" "$@" < "$work/feed" > "$work/fakesmsc.out" 2>&1 &
  fakesmsc_pid=$!
  for i in $(seq 100); do
    [ "$(connections)" -gt "${before:-0}" ] && return 0
    sleep 0.1
  done
  fail "the fake SMSC did not connect"
}
replies_got() { fakesmsc_received "$work/fakesmsc.out"; }
wait_for() { # SECONDS COMMAND...: until COMMAND succeeds
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
at_least() { [ "$("${@:2}")" -ge "$1" ]; } # COUNT COMMAND...
count_lines() { "$@" | wc -l; }

if [ "$mode" = rate ]; then
  n="${4:-20000}"
  rate="${5:-2000}"
  interval="$(awk -v r="$rate" 'BEGIN { printf "%.6f", 1 / r }')"
  # Every message gets its reply: numbers of their own, no hourly cap.
  write_settings '[Replies]' 'PerHour=1000000'
  # Counted from the journal itself: listing it each time would load the machine measured.
  journalled() { grep -c '^M' "$journal" 2>/dev/null; }
  sent_replies() { awk -F'\t' '$1 == "U" && $4 == "sent"' "$journal" | wc -l; }
  delivered_replies() { awk -F'\t' '$1 == "U" && $4 == "delivered"' "$journal" | wc -l; }
  memory_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$receiver_pid/status" 2>/dev/null; }
  run=0
  echo "$n messages offered at $rate a second; load: $(uptime | sed 's/.*load average: //')"
  for replies in on off on off on off; do
    run=$((run + 1))
    if [ "$replies" = on ]; then
      write_list 'ReplyAccepted=Ваш голос за «{answer}» учтён. Спасибо!'
    else
      write_list
    fi
    stop_pid "$receiver_pid"
    use_journal "$work/run$run"
    start_receiver "${receiver_port:-0}"
    if [ $run = 1 ]; then start_kannel; fi
    start_fakesmsc -i "$interval" -m "$n" -z 1 "+7900 1234 text да"
    start=$(date +%s.%N)
    wait_for 600 at_least "$n" journalled || fail "only $(journalled) of $n on record"
    end=$(date +%s.%N)
    sent_at_end="$(sent_replies)"
    if [ "$replies" = on ]; then
      wait_for 600 at_least "$n" sent_replies
      drained=$(date +%s.%N)
      # Their reports, before the next run: smsbox would go on fetching them from it.
      wait_for 600 at_least "$n" delivered_replies || fail "$(delivered_replies) of $n delivered"
    else
      drained="$end"
    fi
    awk -v n="$n" -v s="$start" -v e="$end" -v d="$drained" -v r="$replies" \
      -v sent="$sent_at_end" -v all="$(sent_replies)" -v peak="$(memory_kib VmHWM)" \
      -v now="$(memory_kib VmRSS)" '
      BEGIN {
        printf "replies %-3s: intake %d in %.2f s: %.0f messages/s", r, n, e - s, n / (e - s)
        if (r == "on")
          printf "; replies sent %d by then, %d in %.2f s: %.0f/s", sent, all, d - s, all / (d - s)
        printf "; memory peak %.0f MiB, at the end %.0f MiB\n", peak / 1024, now / 1024
      }'
    end_sending
  done
  exit 0
fi

# --- The table: each message, in rounds (a round is sent once the one before it is on record
# and its replies are at the fake SMSC, so that a number's messages come in their order), and
# the reply it gets ("-": none).
long='Нет такого ответа. Ответьте ДА или НЕТ и оставайтесь с нами: итоги объявим в эфире в 21:00!'
cases=(
  # round	sender	text	reply
  "1	+79007000001	да	Ваш голос за «ДА» учтён в «Kannel»: 1"
  "1	+79007000002	да-2	Ваш голос за «ДА» учтён в «Kannel»: 2"
  "1	+79007000003	что?	$long"
  "1	MegaBank	да	-"
  "1	1234	да	-"
  "1	+79007000004	СТОП	-"
  # The second of a kind within MinSeconds gets none; over VotesPerNumber=2 the limit's reply.
  "2	+79007000002	нет	-"
  "2	+79007000003	а?	-"
  "2	+79007000004	да	-"
  "3	+79007000002	да	Limit: 2 votes per number"
  "3	+79007000004	СТАРТ	-"
  "4	+79007000004	нет	Ваш голос за «НЕТ» учтён в «Kannel»: 1"
  # After Закончить (TimeTolerance=0): matching no answer, and an answer sent after the press.
  "5	+79007000005	что?	Голосование «Kannel» закрыто"
  "5	+79007000006	да	Голосование «Kannel» закрыто"
  # Under LastVotePerNumber, in a voting of its own, with PerHour=2.
  "6	+79007000011	да	Ваш голос за «ДА» учтён в «Kannel»: 1"
  "7	+79007000011	нет	Голос изменён: теперь «НЕТ»"
  "8	+79007000012	да	-"
)
templates=('ReplyAccepted=Ваш голос за «{answer}» учтён в «{voting}»: {votes}'
  'ReplyChanged=Голос изменён: теперь «{answer}»' 'ReplyOverLimit=Limit: 2 votes per number'
  "ReplyNoSuchAnswer=$long" 'ReplyClosed=Голосование «{voting}» закрыто')

write_settings '[Voting]' 'TimeTolerance=0' '[Replies]' 'MinSeconds=60'
write_list VotesPerNumber=2 "${templates[@]}"
use_journal "$work/limit"
start_receiver 0
start_kannel
start_fakesmsc
wait_port "$sendsms_port" 10 || fail "smsbox's sendsms did not start"

messages=0
earlier=0 # messages of the journals before this one
replies=0
journals=("$journal")
for round in 1 2 3 4 5 6 7 8; do
  if [ "$round" = 5 ]; then
    kill -USR1 "$receiver_pid"
    wait_for 10 grep -q '^ended' "$work/receiver.out" || fail "Закончить was not pressed"
    sleep 1.5 # past the second of the press
  elif [ "$round" = 6 ]; then
    # The deliveries of the first voting's replies, before its program stops.
    wait_for 60 at_least "$replies" count_lines grep -P '^U\t[^\t]*\t[^\t]*\tdelivered\t' \
      "$journal" || true
    stop_pid "$receiver_pid"
    write_settings '[Voting]' 'TimeTolerance=0' '[Replies]' 'MinSeconds=60' 'PerHour=2'
    write_list LastVotePerNumber=1 "${templates[@]}"
    use_journal "$work/last"
    journals+=("$journal")
    start_receiver "$receiver_port"
    earlier=$messages
  fi
  for row in "${cases[@]}"; do
    IFS=$'\t' read -r r from text reply <<< "$row"
    [ "$r" = "$round" ] || continue
    printf '%s 1234 text %s\n' "$from" "$text" >> "$work/mo.txt"
    messages=$((messages + 1))
    [ "$reply" = - ] || replies=$((replies + 1))
  done
  here=$((messages - earlier))
  wait_for 60 at_least "$here" records || fail "round $round: $(records) of $here on record"
  wait_for 60 at_least "$replies" count_lines replies_got ||
    fail "round $round: $(replies_got | wc -l) of $replies replies came; got: $(replies_got)"
done
sleep 2 # a reply that should not have gone would be here by now

# Each number's replies, as the fake SMSC got them, against the table's.
expected="$(for row in "${cases[@]}"; do
  IFS=$'\t' read -r r from text reply <<< "$row"
  [ "$reply" = - ] || printf '%s\t%s\n' "$from" "$reply"
done | sort)"
got="$(replies_got | awk -F'\t' '{ print $1 "\t" $3 }' | sort)"
[ "$got" = "$expected" ] || fail "the replies differ from the table:
$(diff <(printf '%s\n' "$expected") <(printf '%s\n' "$got"))"
# Whole: the long one in its two parts, Cyrillic as UCS-2 (text read back as sent).
# (grep -c, not -q: grep leaving at the first match would break the decoder's pipe.)
[ "$(replies_got | grep -cxF "+79007000003	2	$long")" = 1 ] ||
  fail "the long reply did not come whole in 2 parts"
echo "$messages messages through Kannel, each with its reply or none: $replies replies, as the table says"

# Every reply on record as sent, then delivered by Kannel's reports.
for j in "${journals[@]}"; do
  outgoing=$(awk -F'\t' '$1 == "O"' "$j" | wc -l)
  wait_for 60 at_least "$outgoing" count_lines awk -F'\t' '$1 == "U" && $4 == "delivered"' "$j" ||
    fail "$(awk -F'\t' '$1 == "U" && $4 == "delivered"' "$j" | wc -l) of $outgoing replies delivered in $j"
  awk -F'\t' '
    $1 == "O" { out[$3] = 1 }
    $1 == "U" && $4 == "sent" { sent[$3]++ }
    $1 == "U" && $4 == "delivered" { delivered[$3]++ }
    END {
      for (id in out) if (sent[id] != 1 || !delivered[id]) { print "reply " id " sent " sent[id] + 0 " times, delivered " delivered[id] + 0; bad = 1 }
      exit bad
    }' "$j" || fail "a reply not sent once and delivered in $j"
done
echo "every reply sent once and delivered on record"
exit 0
