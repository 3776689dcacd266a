#!/usr/bin/env bash
# Answer time of the back end on kept-alive connections, beside nginx as the reference, in one
# run, figures printed as ratios.
#
#   bench/backend/run.sh [BUILD_DIR]        default build/
#
# Both servers serve the same file from tmpfs on 127.0.0.1, each started (and stopped) by this
# script in its own folder. Compared:
#   1. REQUESTS (default 200) range requests of 5000 bytes, one curl for all of them, so curl
#      keeps its connection between them: the median time of one request (target: under 5 ms
#      for the back end), and how many connections curl had to open.
#   2. surge-get --slice-size 5000 of a SLICE_MB (default 50) MB file: one request per slice
#      (10,000 of them) on kept-alive connections.
# Installs nginx (nginx-light) and curl with apt-get when missing. Not run by CI.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"
build="${1:-$repo/build}"
requests="${REQUESTS:-200}"
slice_mb="${SLICE_MB:-50}"

need=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v curl >/dev/null || need+=(curl)
bench_install "${need[@]}"
cmake --build "$build" --target mirolan-backend surge-get >/dev/null
backend_bin="$build/bin/mirolan-backend"
surge_get="$build/bin/surge-get"

work="$(mktemp -d /dev/shm/backend-bench.XXXXXX)"
nginx_pid=""
backend_pid=""
cleanup() {
  for pid in $nginx_pid $backend_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/backend/files" "$work/www" "$work/nginx" "$work/out"
chmod 755 "$work" "$work/www"   # nginx workers run unprivileged
head -c $((slice_mb * 1000000)) /dev/urandom >"$work/www/big.bin"
cp "$work/www/big.bin" "$work/backend/files/big.bin"

bench_nginx "$work/nginx" "$work/www"
port=$nginx_port
"$backend_bin" --root "$work/backend" --port-file "$work/backend.port" >/dev/null 2>"$work/backend.err" &
backend_pid=$!
for _ in $(seq 100); do
  [ -s "$work/backend.port" ] && curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/big.bin" && break
  sleep 0.1
done
nginx_url="http://127.0.0.1:$port/big.bin"
backend_url="http://127.0.0.1:$(cat "$work/backend.port")/files/big.bin"
curl -sf -o /dev/null -r 0-0 "$nginx_url" || {
  echo "bench: nginx did not start:" >&2; cat "$work/nginx/error.log" >&2; exit 1; }
curl -sf -o /dev/null -r 0-0 "$backend_url" || {
  echo "bench: the back end did not start:" >&2; cat "$work/backend.err" >&2; exit 1; }

# ranges URL: REQUESTS range requests of 5000 bytes in one curl; sets $median_ms and $connects.
ranges() {
  local args=() i
  for ((i = 0; i < requests; i++)); do
    args+=(-r "$((i * 5000))-$((i * 5000 + 4999))" -o /dev/null "$1")
  done
  curl -sf -w '%{time_total} %{num_connects}\n' "${args[@]}" >"$work/times"
  median_ms=$(sort -n "$work/times" | awk '{t[NR] = $1} END {printf "%.3f", t[int((NR + 1) / 2)] * 1000}')
  connects=$(awk '{c += $2} END {print c}' "$work/times")
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "== ${requests} range requests of 5000 bytes, one curl (kept-alive connections)"
ranges "$nginx_url"; nginx_ms=$median_ms; nginx_conns=$connects
ranges "$backend_url"; backend_ms=$median_ms; backend_conns=$connects
echo "nginx:          median ${nginx_ms} ms per request, ${nginx_conns} connection(s)"
echo "mirolan-backend: median ${backend_ms} ms per request, ${backend_conns} connection(s)"
echo "ratio back end/nginx:      $(ratio "$backend_ms" "$nginx_ms")"
echo "back end median under 5 ms: $(echo "$backend_ms < 5" | bc -l | sed 's/1/yes/;s/0/NO/')"

echo "== surge-get --slice-size 5000 of ${slice_mb} MB"
seconds() {
  local t0 t1
  rm -f "$work/out"/*
  t0=$(date +%s.%N)
  "$surge_get" -q --slice-size 5000 "$1" "$work/out/got.bin" >/dev/null
  t1=$(date +%s.%N)
  cmp -s "$work/out/got.bin" "$work/www/big.bin" || { echo "bench: download differs" >&2; exit 1; }
  echo "$t1 - $t0" | bc -l
}
nginx_s=$(seconds "$nginx_url")
backend_s=$(seconds "$backend_url")
printf 'nginx:           %.2f s\nmirolan-backend: %.2f s\n' "$nginx_s" "$backend_s"
echo "ratio back end/nginx:      $(ratio "$backend_s" "$nginx_s")"
