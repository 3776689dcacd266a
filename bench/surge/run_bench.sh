#!/usr/bin/env bash
# Downloader benchmark over loopback, both sides in one run, figures printed as ratios.
#
#   bench/surge/run_bench.sh [path/to/surge-get]
#
# nginx (from Debian) serves files from tmpfs on 127.0.0.1; downloads land in tmpfs too, so the
# disk plays no part. Compared:
#   1. unthrottled 1 GiB:  surge-get (1 slice) against `curl -o` (one stream)
#   2. per-connection rate limit, N connections: surge-get --threads N against
#      `aria2c -x N -s N`, and surge-get with N against 1 connection (scaling)
#   peak RSS of surge-get against its write buffer (disk_cache_size) + 32 MiB
# Installs nginx and aria2 with apt-get when missing. Not run by CI.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"
surge_get="${1:-${SURGE_GET:-}}"
size_mib="${BENCH_SIZE_MIB:-1024}"          # unthrottled file
limited_mib="${BENCH_LIMITED_MIB:-256}"     # throttled file
rate="${BENCH_RATE:-16m}"                   # nginx limit_rate per connection
conns="${BENCH_CONNECTIONS:-4}"
cache=20971520                              # surge-get's default disk_cache_size

need=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v aria2c >/dev/null || need+=(aria2)
command -v curl >/dev/null || need+=(curl)
command -v /usr/bin/time >/dev/null || need+=(time)
bench_install "${need[@]}"

if [ -z "$surge_get" ]; then
  surge_get="$repo/build-bench/bin/surge-get"
  if [ ! -x "$surge_get" ]; then
    echo "bench: building surge-get (Release) in build-bench/" >&2
    cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    ninja -C "$repo/build-bench" surge-get >/dev/null
  fi
fi
[ -x "$surge_get" ] || { echo "bench: no surge-get at $surge_get" >&2; exit 1; }

work="$(mktemp -d /dev/shm/surge-bench.XXXXXX)"
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www/limited" "$work/out" "$work/nginx"
chmod 755 "$work" "$work/www" "$work/www/limited"   # nginx workers run unprivileged
head -c $((size_mib << 20)) /dev/urandom >"$work/www/big.bin"
head -c $((limited_mib << 20)) /dev/urandom >"$work/www/limited/big.bin"

bench_nginx "$work/nginx" "$work/www" "location /limited/ { limit_rate $rate; }"
port=$nginx_port
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/limited/big.bin" -r 0-0 && break
  sleep 0.1
done
curl -sf -o /dev/null "http://127.0.0.1:$port/limited/big.bin" -r 0-0 || {
  echo "bench: nginx did not start:" >&2; cat "$work/nginx/error.log" >&2; exit 1; }

# run NAME CMD... : wall seconds and peak RSS (KiB) of one command into $secs and $rss.
run() {
  local name="$1"; shift
  rm -rf "$work/out"/*
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/rss" "$@" >/dev/null 2>"$work/err" || {
    echo "bench: $name failed:" >&2; cat "$work/err" >&2; exit 1; }
  t1=$(date +%s.%N)
  secs=$(echo "$t1 - $t0" | bc -l)
  rss=$(tail -n1 "$work/rss")
}
mibs() { echo "scale=1; $1 / $2" | bc -l; }
ratio() { echo "scale=3; $1 / $2" | bc -l; }
check() { cmp -s "$1" "$2" || { echo "bench: $1 differs from $2" >&2; exit 1; }; }

url="http://127.0.0.1:$port/big.bin"
lurl="http://127.0.0.1:$port/limited/big.bin"

echo "== unthrottled ${size_mib} MiB over loopback (best of 3)"
best_curl=999999; best_surge=999999; best_surge_n=999999; rss_surge=0
for _ in 1 2 3; do
  run curl curl -sf -o "$work/out/c.bin" "$url"; check "$work/out/c.bin" "$work/www/big.bin"
  best_curl=$(echo "if ($secs < $best_curl) $secs else $best_curl" | bc -l)
  run surge-get "$surge_get" "$url" "$work/out/s.bin"; check "$work/out/s.bin" "$work/www/big.bin"
  best_surge=$(echo "if ($secs < $best_surge) $secs else $best_surge" | bc -l)
  [ "$rss" -gt "$rss_surge" ] && rss_surge=$rss
  run surge-get-n "$surge_get" "$url" "$work/out/s.bin" --threads "$conns"; check "$work/out/s.bin" "$work/www/big.bin"
  best_surge_n=$(echo "if ($secs < $best_surge_n) $secs else $best_surge_n" | bc -l)
  [ "$rss" -gt "$rss_surge" ] && rss_surge=$rss
done
curl_tp=$(mibs "$size_mib" "$best_curl"); surge_tp=$(mibs "$size_mib" "$best_surge")
surge_n_tp=$(mibs "$size_mib" "$best_surge_n")
echo "curl -o (1 stream):        ${curl_tp} MiB/s"
echo "surge-get (1 slice):       ${surge_tp} MiB/s"
echo "surge-get (${conns} slices):      ${surge_n_tp} MiB/s"
echo "ratio surge/curl:          $(ratio "$surge_tp" "$curl_tp")   (target >= 0.8)"
echo "ratio surge ${conns}/curl:        $(ratio "$surge_n_tp" "$curl_tp")"

echo "== rate limit ${rate}/connection, ${limited_mib} MiB"
run aria2c aria2c -q -x "$conns" -s "$conns" -k 1M --file-allocation=none --allow-overwrite=true \
  -d "$work/out" -o a.bin "$lurl"
check "$work/out/a.bin" "$work/www/limited/big.bin"
aria_tp=$(mibs "$limited_mib" "$secs")
run surge-get-n "$surge_get" "$lurl" "$work/out/s.bin" --threads "$conns"
check "$work/out/s.bin" "$work/www/limited/big.bin"
surge_lim_tp=$(mibs "$limited_mib" "$secs")
[ "$rss" -gt "$rss_surge" ] && rss_surge=$rss
run surge-get-1 "$surge_get" "$lurl" "$work/out/s1.bin" --threads 1
# One connection is slow under the limit; time the whole file anyway for an honest rate.
surge_one_tp=$(mibs "$limited_mib" "$secs")
echo "aria2c -x${conns} -s${conns}:           ${aria_tp} MiB/s"
echo "surge-get --threads ${conns}:    ${surge_lim_tp} MiB/s"
echo "surge-get --threads 1:    ${surge_one_tp} MiB/s"
echo "ratio surge/aria2c:        $(ratio "$surge_lim_tp" "$aria_tp")   (target >= 0.9)"
echo "scaling ${conns} slices/1 slice:  $(ratio "$surge_lim_tp" "$surge_one_tp")   (ideal ${conns})"

echo "== memory"
limit_kib=$(( (cache + (32 << 20)) / 1024 ))
echo "surge-get peak RSS:        $((rss_surge / 1024)) MiB"
echo "ratio RSS/(cache+32MiB):   $(ratio "$rss_surge" "$limit_kib")   (target <= 1.0)"
