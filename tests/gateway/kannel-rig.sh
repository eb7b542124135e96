#!/usr/bin/env bash
# A real SMS gateway in front of the gateway endpoint: Kannel's bearerbox with a fake SMSC
# (fakesmsc) and an smsbox whose sms-service delivers to quorvel-gateway-receiver, which runs
# the endpoint over a journal in a temporary folder.
#
#   kannel-rig.sh test RECEIVER [LISTER]   messages of every kind, then a stream of 5,000 during
#                                 which the receiver is killed and started again; every message
#                                 must be on record exactly once. LISTER (default: RECEIVER) lists
#                                 what is on record, for a receiver that does not (the program's
#                                 window, quorvel-gateway-window-driver).
#   kannel-rig.sh rate RECEIVER [N]   N messages (default 20,000) through the rig, the rate printed
#   kannel-rig.sh siege RECEIVER SIEGE   200 messages at 10 a second while SIEGE (quorvel-gateway-
#                                 siege) holds 1,100 slow connections to the receiver: none lost
#   kannel-rig.sh kills RECEIVER  5,000 messages while the receiver is SIGKILLed three times ten
#                                 seconds apart: none lost, none counted twice. A run in which
#                                 smsbox itself dies (it holds its retries in memory) is run again
#                                 and reported apart.
#   kannel-rig.sh reply-rate RECEIVER DRIVER [N]   N replies (default 2,000) through sendsms, the
#                                 rate at which Kannel took them printed
#   kannel-rig.sh replies RECEIVER DRIVER   replies sent through smsbox's sendsms by DRIVER
#                                 (quorvel-kannel-reply-driver) arrive whole at the fake SMSC
#                                 (Cyrillic, GSM, a long one in two parts) and their delivery
#                                 reports come back; a wrong password and Kannel away fail with
#                                 their reasons; nothing logged holds the user or the password.
#
# Exit 77 (skipped) where Kannel is not installed. Uses only loopback ports of its own.
set -uo pipefail

mode="${1:-}"
receiver="${2:-}"
lister="$receiver"
if [ "$mode" = test ] && [ -n "${3:-}" ]; then lister="$3"; fi
siege_tool="${3:-}"
if [ "$mode" = siege ] && [ ! -x "$siege_tool" ]; then
  echo "usage: $0 siege RECEIVER SIEGE" >&2
  exit 2
fi
reply_driver="${3:-}"
if { [ "$mode" = replies ] || [ "$mode" = reply-rate ]; } && [ ! -x "$reply_driver" ]; then
  echo "usage: $0 replies|reply-rate RECEIVER DRIVER" >&2
  exit 2
fi
STREAM=5000
VOTING=Kannel

if [ -z "$mode" ] || [ ! -x "$receiver" ]; then
  echo "usage: $0 test|rate|siege|kills|replies RECEIVER [N]" >&2
  exit 2
fi

# The rig: start_receiver, start_kannel, send_lines, listing, fakesmsc_received, fail, ...
source "$(dirname "${BASH_SOURCE[0]}")/kannel-rig-common.sh"

start_receiver 0
start_kannel

if [ "$mode" = rate ]; then
  n="${3:-20000}"
  start=$(date +%s.%N)
  "$FAKESMSC" -H 127.0.0.1 -r "$smsc_port" -i 0 -m "$n" -z 4 "+79001234567 1234 text rate " \
    > "$work/fakesmsc.out" 2>&1 &
  fakesmsc_pid=$!
  wait_records "$n" 300 || fail "only $(records) of $n on record"
  end=$(date +%s.%N)
  end_sending
  awk -v n="$n" -v s="$start" -v e="$end" \
    'BEGIN { printf "Kannel rig: %d messages journalled in %.2f s: %.0f messages/s\n", n, e - s, n / (e - s) }'
  exit 0
fi

# Messages whose text starts with PREFIX: "counted N, repeats R, wrong W" (W: not counted exactly
# once, or rejected).
tally() { # PREFIX COUNT
  listing | awk -F'\t' -v p="$1" -v n="$2" '
    index($6, p) == 1 {
      if ($1 == "repeat") { repeats++; next }
      if ($1 != "counted") { wrong++; next }
      seen[$6]++
    }
    END {
      for (i = 0; i < n; i++) { t = sprintf("%s%05d", p, i); if (seen[t] != 1) wrong++ }
      printf "counted %d, repeats %d, wrong %d\n", length(seen), repeats, wrong + 0
    }'
}
counted_with() { listing | awk -F'\t' -v p="$1" '$1 == "counted" && index($6, p) == 1' | wc -l; }

if [ "$mode" = reply-rate ]; then
  n="${4:-2000}"
  for ((i = 0; i < n; i++)); do
    printf 'q%d\t+7906%07d\tFAKE\tГолос учтён: «Да». Спасибо!\n' "$i" "$i"
  done > "$work/rate-replies.txt"
  send_lines /dev/null 0
  wait_port "$sendsms_port" 10 || fail "smsbox's sendsms did not start"
  sleep 1
  start=$(date +%s.%N)
  "$reply_driver" --journal "$work/replies-Received.txt" --secret-file "$work/secret" \
    --send-url "http://127.0.0.1:$sendsms_port/cgi-bin/sendsms" --user "$send_user" \
    --password-file "$work/send-password" --timeout 300 < "$work/rate-replies.txt" \
    > "$work/rate.out" 2>> "$work/receiver.err"
  end=$(date +%s.%N)
  sent=$(grep -c '^sent' "$work/rate.out")
  end_sending
  [ "$sent" = "$n" ] || fail "$sent of $n replies sent: $(grep -m3 '^failed' "$work/rate.out")"
  awk -v n="$n" -v s="$start" -v e="$end" \
    'BEGIN { printf "Kannel rig: %d replies taken by sendsms in %.2f s: %.0f replies/s\n", n, e - s, n / (e - s) }'
  exit 0
fi

if [ "$mode" = replies ]; then
  # Replies as the program sends them: one in Cyrillic (UCS-2), one in the GSM alphabet with
  # characters of its extension table, and a long one that Kannel sends in two parts.
  long="Спасибо, ваш голос за «Да» учтён. Итоги голосования объявим в эфире сегодня в 21:00, оставайтесь с нами!"
  printf 'c1\t+79005000001\tFAKE\t%s\n' 'Ваш голос учтён: «Да». Спасибо!' > "$work/replies.txt"
  printf 'g1\t+79005000002\tFAKE\t%s\n' 'Vote counted: Yes (5€) [ok] {1}' >> "$work/replies.txt"
  printf 'l1\t+79005000003\tFAKE\t%s\n' "$long" >> "$work/replies.txt"
  # The fake SMSC takes in what bearerbox sends it and prints it; it sends nothing itself.
  send_lines /dev/null 0
  wait_port "$sendsms_port" 10 || fail "smsbox's sendsms did not start"
  for i in $(seq 100); do
    grep -q 'Fakesmsc client connected' "$work/bearerbox.log" && break
    sleep 0.1
  done
  drive() { # OUT REPORTS SEND_URL PASSWORD_FILE < replies
    "$reply_driver" --journal "$work/replies-Received.txt" --secret-file "$work/secret" \
      --send-url "$3" --user "$send_user" --password-file "$4" --reports "$2" --timeout 60 \
      > "$1" 2>> "$work/receiver.err"
  }
  sendsms_url="http://127.0.0.1:$sendsms_port/cgi-bin/sendsms"
  # Every reply: delivered to the SMSC (8) and to the phone (1), a report for a long one whole.
  drive "$work/replies.out" 6 "$sendsms_url" "$work/send-password" < "$work/replies.txt"
  sleep 1
  for id in c1 g1 l1; do
    grep -q "^sent	$id	" "$work/replies.out" || fail "reply $id not sent: $(grep "	$id	" "$work/replies.out")"
    for type in 1 8; do
      ref="$(awk -F'\t' -v id="$id" '$1 == "sent" && $2 == id { print $3 }' "$work/replies.out")"
      grep -q "^report	$id	$type	$ref\$" "$work/replies.out" ||
        fail "no delivery report $type for $id: $(grep "^report" "$work/replies.out")"
    done
  done
  grep -q '^timeout' "$work/replies.out" && fail "the driver timed out"
  # What the fake SMSC received, joined by recipient: whole, and the long one in two parts.
  received="$(fakesmsc_received "$work/fakesmsc.out")"
  expect_received() { # TO PARTS TEXT
    printf '%s\n' "$received" | grep -qxF "$1	$2	$3" ||
      fail "the fake SMSC did not get «$3» in $2 part(s) for $1; it got: $received"
  }
  expect_received +79005000001 1 'Ваш голос учтён: «Да». Спасибо!'
  expect_received +79005000002 1 'Vote counted: Yes (5€) [ok] {1}'
  expect_received +79005000003 2 "$long"
  echo "3 replies through sendsms arrived whole (Cyrillic, GSM, a long one in 2 parts), each delivery reported"

  # A wrong password: Kannel refuses, and the driver says why.
  printf 'w1\t+79005000004\tFAKE\tx\n' | drive "$work/wrong.out" 0 "$sendsms_url" "$work/secret"
  grep -q '^failed	w1	Kannel отказал: 403 Authorization failed for sendsms$' "$work/wrong.out" ||
    fail "a wrong password: $(cat "$work/wrong.out")"
  # Kannel away: nothing listens at the address.
  printf 'a1\t+79005000005\tFAKE\tx\n' |
    drive "$work/away.out" 0 "http://127.0.0.1:$(free_port)/cgi-bin/sendsms" "$work/send-password"
  grep -q '^failed	a1	Kannel недоступен: ' "$work/away.out" || fail "Kannel away: $(cat "$work/away.out")"
  echo "a wrong password and Kannel away fail with their reasons"

  # Every request was logged, and no log line holds the user or the password.
  [ "$(cat "$work"/replies.out "$work"/wrong.out "$work"/away.out | grep -c '^log	')" = 5 ] ||
    fail "not one log line per request"
  if cat "$work"/replies.out "$work"/wrong.out "$work"/away.out | grep '^log	' |
    grep -qiF -e "$send_user" -e "$send_password" -e "$secret" -e username= -e password=; then
    fail "a log line holds the user or a password"
  fi
  # The fake SMSC got the three replies and nothing more: one request each, none sent twice.
  [ "$(grep -c 'Got message' "$work/fakesmsc.out")" = 4 ] ||
    fail "the fake SMSC got $(grep -c 'Got message' "$work/fakesmsc.out") messages, not 4 (3 replies, one of them in 2 parts)"
  end_sending
  echo "nothing logged holds the user or the password; no reply sent twice"
  exit 0
fi

if [ "$mode" = siege ]; then
  n=200
  for ((i = 0; i < n; i++)); do printf '+7903%07d 1234 text siege%05d\n' "$i" "$i"; done \
    > "$work/siege.txt"
  "$siege_tool" "$receiver_port" 1100 > "$work/siege.out" 2>&1 &
  siege_pid=$!
  sleep 2
  send_lines "$work/siege.txt" "$n" 0.1
  deadline=$((SECONDS + 120))
  while [ "$(counted_with siege)" -lt "$n" ] && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
  # The siege lasts as long as Kannel delivers, and a little longer.
  sleep 3
  stop_pid "$siege_pid"; siege_pid=""
  end_sending
  result="$(tally siege "$n")"
  echo "siege of 1,100 slow connections, $n messages at 10 a second: $result"
  [ "$result" = "counted $n, repeats 0, wrong 0" ] || [[ "$result" == "counted $n, repeats "*", wrong 0" ]] ||
    fail "messages lost or doubled under the siege"
  grep -q 'request head not whole' "$work/receiver.err" || fail "the siege was not refused"
  exit 0
fi

if [ "$mode" = kills ]; then
  n=5000
  survived=0
  for run in 1 2 3; do
    prefix="k${run}m"
    for ((i = 0; i < n; i++)); do printf '+7904%07d 1234 text %s%05d\n' "$i" "$prefix" "$i"; done \
      > "$work/kills.txt"
    kill -0 "$smsbox_pid" 2>/dev/null || start_smsbox
    : > "$work/smsbox.log"
    send_lines "$work/kills.txt" "$n" 0.005
    wait_records 100 60 || fail "the stream did not arrive"
    for k in 1 2 3; do
      [ "$k" = 1 ] || sleep 10
      kill -9 "$receiver_pid"
      wait "$receiver_pid" 2>/dev/null
      sleep 1
      start_receiver "$receiver_port"
    done
    deadline=$((SECONDS + 240))
    while [ "$(counted_with "$prefix")" -lt "$n" ] && [ $SECONDS -lt $deadline ] &&
      kill -0 "$smsbox_pid" 2>/dev/null; do sleep 0.5; done
    sleep 2
    end_sending
    result="$(tally "$prefix" "$n")"
    if ! kill -0 "$smsbox_pid" 2>/dev/null || grep -q PANIC "$work/smsbox.log"; then
      echo "run $run: smsbox died, taking what it held for retry: $result (counted apart, run again)"
      continue
    fi
    echo "run $run: three SIGKILLs ten seconds apart, $n messages: $result"
    [[ "$result" == "counted $n, repeats "*", wrong 0" ]] || fail "messages lost or counted twice"
    survived=1
    break
  done
  # Kannel's own fault, three times over (a loaded machine makes it likelier): nothing of ours
  # could be shown either way.
  if [ "$survived" != 1 ]; then
    echo "SKIPPED: smsbox died in every run, taking what it held for retry"
    exit 77
  fi
  exit 0
fi

# --- What a gateway sends, in the forms Kannel uses: GSM text, Cyrillic as UTF-8 and as UCS-2.
cat > "$work/kinds.txt" <<'LINES'
+79001000001 1234 text hello world a+b 100%
+79001000002 1234 text да
+79001000003 1234 text Нет, спасибо!
+79001000004 1234 ucs2 %04%1D%04%35%00%20%04%37%04%3D%04%30%04%4E
+79001000005 1234 text &=?#;
+79001000006 1234 ucs2 %04%14%04%30%00%26%00%3D%04%4F
+79001000007 1234 text post Нет
+79001000008 1234 ucs2 %00p%00o%00s%00t%00%20%04%14%04%30
LINES
expected_kinds=("+79001000001	hello world a+b 100%" "+79001000002	да" "+79001000003	Нет, спасибо!"
  "+79001000004	Не знаю" "+79001000005	&=?#;" "+79001000006	Да&=я" "+79001000007	post Нет"
  "+79001000008	post Да")
kinds=${#expected_kinds[@]}
send_lines "$work/kinds.txt" "$kinds"
wait_records "$kinds" 30 || fail "only $(records) of $kinds messages on record"
end_sending
listing > "$work/kinds.list"
for want in "${expected_kinds[@]}"; do
  found=$(awk -F'\t' -v want="$want" '$1 == "counted" && $4 == "FAKE" && ($3 "\t" $6) == want' "$work/kinds.list" | wc -l)
  [ "$found" = 1 ] || fail "«$want» on record $found times"
done
# Both forms carry the service centre's time.
awk -F'\t' '$5 !~ /^20[0-9][0-9]-[0-9][0-9]-[0-9][0-9]T/ { exit 1 }' "$work/kinds.list" ||
  fail "a message without its time"
echo "$kinds messages of every kind on record once, by GET and POST, Cyrillic included"

# --- A stream of 5,000; the receiver is killed in the middle and started again. smsbox itself
# sometimes dies when a receiver vanishes mid-write (it holds its retries in memory): such a run
# is Kannel's loss, reported apart and run again.
survived=0
runs=0
for run in 1 2 3; do
  runs=$run
  prefix="s${run}m"
  kill -0 "$smsbox_pid" 2>/dev/null || start_smsbox
  : > "$work/smsbox.log"
  before=$(records)
  for ((i = 0; i < STREAM; i++)); do
    printf '+7902%07d 1234 text %s%05d да\n' "$i" "$prefix" "$i"
  done > "$work/stream.txt"
  send_lines "$work/stream.txt" "$STREAM"
  wait_records $((before + STREAM / 4)) 60 || fail "the stream did not arrive: $(records) on record"
  kill -9 "$receiver_pid"
  wait "$receiver_pid" 2>/dev/null
  killed_at=$(($(records) - before))
  sleep 1
  start_receiver "$receiver_port"
  [ "$receiver_port" != 0 ] || fail "no port the second time"

  # Everything comes in at last: the retries of what was not confirmed arrive after Kannel's
  # http-queue-delay.
  deadline=$((SECONDS + 120))
  counted() { listing | awk -F'\t' -v p="^$prefix[0-9]+ да$" '$1 == "counted" && $6 ~ p' | wc -l; }
  while [ "$(counted)" -lt "$STREAM" ] && [ $SECONDS -lt $deadline ] &&
    kill -0 "$smsbox_pid" 2>/dev/null; do sleep 0.2; done
  sleep 2 # late retries of confirmed messages would show as extra repeats
  end_sending

  result="$(listing | awk -F'\t' -v n="$STREAM" -v prefix="$prefix" '
    $6 ~ ("^" prefix "[0-9]+ да$") {
      if ($1 == "repeat") { repeats++; next }
      if ($1 != "counted") { rejected++; next }
      seen[$6]++; ids[$2]++
    }
    END {
      bad = 0
      for (i = 0; i < n; i++) {
        t = sprintf("%s%05d да", prefix, i)
        if (seen[t] != 1) { if (bad < 10) printf "  %s counted %d times\n", t, seen[t]; bad++ }
      }
      for (id in ids) if (ids[id] != 1) { printf "  %s counted %d times\n", id, ids[id]; bad++ }
      printf "stream: %d counted once, %d repeats on record, %d rejected, %d wrong\n",
             length(seen), repeats, rejected + 0, bad
      exit bad > 0 || rejected > 0
    }')"
  ok=$?
  if ! kill -0 "$smsbox_pid" 2>/dev/null || grep -q PANIC "$work/smsbox.log"; then
    echo "run $run: smsbox died, taking what it held for retry: $(echo "$result" | tail -1) (counted apart, run again)"
    continue
  fi
  echo "$result"
  [ "$ok" = 0 ] || fail "not every message of the stream is counted exactly once"
  survived=1
  break
done
if [ "$survived" != 1 ]; then
  echo "SKIPPED: smsbox died in every run, taking what it held for retry"
  exit 77
fi
received=$(grep -c 'Receive SMS' "$work/access.log")
[ "$received" = $((kinds + STREAM * runs)) ] ||
  fail "bearerbox received $received messages, not $((kinds + STREAM * runs))"
echo "receiver killed with $killed_at of $STREAM on record and started again after 1 s"
echo "every message the gateway received is on record exactly once"
