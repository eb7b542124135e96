# The Kannel rigs' common part, sourced by their scripts: Kannel's bearerbox with a fake SMSC
# (fakesmsc) and an smsbox whose sms-service delivers to a receiver of ours, in a temporary
# folder, on loopback ports of its own. The script sets `receiver` (the program to run as the
# receiver, with the options of quorvel-gateway-receiver), `lister` (what lists the gateway's
# messages on record), `VOTING` and optionally the array `receiver_args` (more options for the
# receiver) before sourcing it; then it calls start_receiver 0 and start_kannel.
#
# Exits 77 (skipped) where Kannel is not installed.

BEARERBOX=/usr/sbin/bearerbox
SMSBOX=/usr/sbin/smsbox
FAKESMSC=/usr/lib/kannel/test/fakesmsc

for tool in "$BEARERBOX" "$SMSBOX" "$FAKESMSC"; do
  if [ ! -x "$tool" ]; then
    echo "SKIPPED: $tool not found; scripts/setup installs the Debian packages kannel and kannel-extras"
    exit 77
  fi
done

# stop_pid, port_taken, free_port, wait_port
source "$(dirname "${BASH_SOURCE[0]}")/../common/rig-shell.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-kannel-XXXXXX")"
journal="$work/Received.txt"
pids=()
receiver_pid=""
feeder_pid=""
fakesmsc_pid=""
siege_pid=""

cleanup() {
  stop_pid "$siege_pid"
  stop_pid "$fakesmsc_pid"
  stop_pid "$feeder_pid"
  stop_pid "$receiver_pid"
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
  if [ "${KEEP_RIG:-0}" = 1 ]; then echo "rig kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

fail() {
  echo "FAILED: $*"
  echo "--- receiver ---"; tail -5 "$work/receiver.err" 2>/dev/null
  echo "--- smsbox ---"; tail -5 "$work/smsbox.log" 2>/dev/null
  echo "--- bearerbox ---"; tail -5 "$work/bearerbox.out" 2>/dev/null
  exit 1
}

# The gateway's messages on record, a line each: state, id, sender, SMSC, time, text.
listing() { "$lister" --journal "$journal" --voting "$VOTING" --list; }
records() { listing | wc -l; }

secret="$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s\n' "$secret" > "$work/secret"
chmod 600 "$work/secret"
[ -n "${receiver_args+x}" ] || receiver_args=()

admin_port="$(free_port)"
box_port="$(free_port)"
smsc_port="$(free_port)"
sendsms_port="$(free_port)"
# The sendsms-user replies are sent as: names that occur nowhere else, so that a log line
# holding either is caught.
send_user="replies-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')"
send_password="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
printf '%s\n' "$send_password" > "$work/send-password"
chmod 600 "$work/send-password"

start_receiver() { # PORT (0: any)
  : > "$work/receiver.out"
  "$receiver" --journal "$journal" --secret-file "$work/secret" --port "$1" --voting "$VOTING" \
    "${receiver_args[@]}" --quiet > "$work/receiver.out" 2>> "$work/receiver.err" &
  receiver_pid=$!
  local i
  # The program's window takes longer to come up than the endpoint alone, more so on a busy
  # machine: up to 30 s.
  for i in $(seq 600); do
    grep -q '^listening ' "$work/receiver.out" && break
    kill -0 "$receiver_pid" 2>/dev/null || fail "the receiver did not start"
    sleep 0.05
  done
  receiver_port="$(sed -n 's/^listening //p' "$work/receiver.out")"
  [ -n "$receiver_port" ] || fail "the receiver did not say its port"
}

# Writes kannel.conf for the receiver's port and starts bearerbox and smsbox.
start_kannel() {
cat > "$work/kannel.conf" <<CONF
group = core
admin-port = $admin_port
admin-password = "$secret"
admin-interface = 127.0.0.1
smsbox-port = $box_port
box-allow-ip = 127.0.0.1
log-file = "$work/bearerbox.log"
log-level = 1
access-log = "$work/access.log"

group = smsc
smsc = fake
smsc-id = FAKE
port = $smsc_port
connect-allow-ip = 127.0.0.1

group = smsbox
bearerbox-host = 127.0.0.1
bearerbox-port = $box_port
log-file = "$work/smsbox.log"
log-level = 1
mo-recode = true
http-request-retry = 18
http-queue-delay = 10
sendsms-port = $sendsms_port
sendsms-interface = 127.0.0.1

# Replies: split by Kannel into up to three parts, sent from the short number.
group = sendsms-user
username = $send_user
password = "$send_password"
max-messages = 3
concatenation = true
default-sender = 1234

group = sms-service
keyword = default
catch-all = true
max-messages = 0
get-url = "http://127.0.0.1:$receiver_port/sms?secret=$secret&from=%p&to=%P&text=%b&coding=%c&charset=%C&time=%T&id=%I&smsc=%i"

# Messages whose first word is "post" come by POST: the text as the body, the fields in headers.
group = sms-service
keyword = post
max-messages = 0
send-sender = true
post-url = "http://127.0.0.1:$receiver_port/sms?secret=$secret&id=%I"
CONF

  "$BEARERBOX" "$work/kannel.conf" > "$work/bearerbox.out" 2>&1 &
  pids+=($!)
  wait_port "$box_port" 10 || fail "bearerbox did not start"
  start_smsbox
}
start_smsbox() {
  "$SMSBOX" "$work/kannel.conf" >> "$work/smsbox.out" 2>&1 &
  smsbox_pid=$!
  pids+=($smsbox_pid)
  sleep 1
}

# Feeds fakesmsc one line per write, once it is connected. It takes one line each time its input
# becomes readable, so lines are paced, and blank lines (which it sends nothing for) follow to
# take in whatever still waits in its buffer. Its input must stay open (it aborts when its input
# closes after it has sent everything), so the feeder waits at the end until it is stopped.
feed() { # FILE [PAUSE between lines, seconds]
  local line pause i gap="${2:-0.0005}"
  exec {pause}<> <(:)
  for i in $(seq 100); do
    grep -q 'Connecting to' "$work/fakesmsc.out" && break
    read -r -t 0.05 -u "$pause" || true
  done
  read -r -t 0.2 -u "$pause" || true
  while IFS= read -r line; do
    printf '%s\n' "$line"
    read -r -t "$gap" -u "$pause" || true
  done < "$1"
  while :; do
    printf '\n'
    read -r -t 0.02 -u "$pause" || true
  done
}
send_lines() { # FILE COUNT [PAUSE]
  : > "$work/fakesmsc.out"
  rm -f "$work/feed"
  mkfifo "$work/feed"
  feed "$1" "${3:-}" > "$work/feed" &
  feeder_pid=$!
  "$FAKESMSC" -H 127.0.0.1 -r "$smsc_port" -i 0 -m "$2" < "$work/feed" > "$work/fakesmsc.out" 2>&1 &
  fakesmsc_pid=$!
}
end_sending() {
  stop_pid "$fakesmsc_pid"; fakesmsc_pid=""
  stop_pid "$feeder_pid"; feeder_pid=""
}
wait_records() { # COUNT SECONDS
  local i
  for i in $(seq $(($2 * 20))); do
    [ "$(records)" -ge "$1" ] && return 0
    sleep 0.05
  done
  return 1
}

# What the fake SMSC received, a line per message in the order it became whole: the recipient,
# the number of parts (negative: parts missing) and the text, the parts of a long one joined.
fakesmsc_received() { # FAKESMSC_OUTPUT
  python3 - "$1" <<'PY'
import re, sys, urllib.parse
def unquote(s):
    return urllib.parse.unquote_to_bytes(s.replace("+", " "))
def decode(data):
    try:
        return data.decode("utf-16-be")
    except UnicodeDecodeError:
        return data.decode("utf-8")
parts = {}
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.search(r"Got message \d+: <(\S+) (\S+) (\S+) (.*)>$", line)
    if not m:
        continue
    sender, to, kind, rest = m.groups()
    if kind == "udh":
        udh, _, data = rest.partition(" data ")
        udh = unquote(udh)
        ref, count, seq = udh[3], udh[4], udh[5]
        got = parts.setdefault((to, ref), {})
        got[seq] = unquote(data)
        if len(got) == count:
            del parts[(to, ref)]
            print(f"{to}\t{count}\t{decode(b''.join(got[i] for i in sorted(got)))}")
    elif kind == "ucs-2":
        print(f"{to}\t1\t{unquote(rest).decode('utf-16-be')}")
    else:
        print(f"{to}\t1\t{rest}")
for (to, ref), got in parts.items():
    print(f"{to}\t{-len(got)}\t{decode(b''.join(got[i] for i in sorted(got)))}")
PY
}
