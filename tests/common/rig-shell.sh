# Shell helpers of the test rigs that start real servers (Kannel, PostgreSQL) on loopback
# ports of their own. Sourced, not run.

stop_pid() { # PID: TERM, then KILL after 5 s
  local pid="$1" i
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
}
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  while :; do
    # Below the system's range of ephemeral ports, which the other tests' clients take from.
    p=$((20000 + RANDOM % 12000))
    port_taken "$p" || { echo "$p"; return; }
  done
}
wait_port() { # PORT SECONDS
  local i
  for i in $(seq $(($2 * 10))); do
    port_taken "$1" && return 0
    sleep 0.1
  done
  return 1
}
