# Shell helpers shared by the benchmark scripts; source it, then set
# BENCH_NAME for the messages.

# A port that nothing on 127.0.0.1 answers right now.
free_port() {
  local port
  for _ in $(seq 1 50); do
    port=$(( 20000 + RANDOM % 40000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  echo "${BENCH_NAME:-bench}: no free port found" >&2; exit 1
}

# Waits (at most 10 s) until something answers on the port.
wait_port() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return
    sleep 0.05
  done
  echo "${BENCH_NAME:-bench}: nothing answers on port $1" >&2; exit 1
}
