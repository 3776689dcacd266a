#!/usr/bin/env bash
# Start-up benchmark: how long a silent install takes from its start to its component-info
# request, and its peak resident memory, on a fresh machine root (no cached graphics facts, so
# the OpenGL probe runs), with the demo back end and its reporting receiver on loopback.
#
#   bench/startup/run.sh [BUILD_DIR] [ROUNDS] [REFERENCE_BUILD_DIR]   defaults: build/, 10, none
#
# Each round starts a back end of its own and runs
# `MirolanInstaller.exe --mode=2 --disable-self-update=1 --full-install=1` to its end; the time
# is taken when the back end's request log shows the component-info request (polled every few
# milliseconds), the peak RSS from the installer's own resource usage. Prints the medians; with a
# reference build (an older tree's build folder, used as it is) its rounds alternate with the
# build's and both figures are printed as ratios build / reference.
# BENCH_NO_BUILD=1 uses BUILD_DIR's programs as they are. BENCH_CPUS (a taskset CPU list, such
# as 0) runs the installer on those CPUs only, and BENCH_BUSY=N keeps N busy loops on them
# while the rounds run: a small or busy machine, where the start-up is slower. Installs `time`
# with apt-get when /usr/bin/time is missing.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"
command -v /usr/bin/time >/dev/null || bench_install time
build="${1:-$repo/build}"
rounds="${2:-10}"
reference="${3:-}"
if [ "${BENCH_NO_BUILD:-0}" != 1 ]; then
  cmake --build "$build" --target mirolan_installer mirolan-backend demo_components >/dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/mirolan-startup-bench-XXXXXX")"
backend_pid=""
busy_pids=()
stop_busy() {
  [ "${#busy_pids[@]}" -gt 0 ] && kill "${busy_pids[@]}" 2>/dev/null
  busy_pids=()
}
stop_backend() {
  if [ -n "$backend_pid" ]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
    backend_pid=""
  fi
}
trap 'stop_busy; stop_backend; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/files"
cp "$build"/demo/files/*.7z "$work/files/"
cp "$build/demo/backend.json" "$work/"

ms_since() { echo $(( ($(date +%s%N) - $1) / 1000000 )); }

# Prints "MILLISECONDS KIB" for one run of the programs in the build folder $1.
round() {
  local bin="$1/bin" dir="$work/round"
  rm -rf "$dir"
  mkdir -p "$dir/backend" "$dir/root" "$dir/tmp"
  cp "$work/backend.json" "$dir/backend/"
  ln -s "$work/files" "$dir/backend/files"
  "$bin/mirolan-backend" --root "$dir/backend" --port-file "$dir/port" \
    --report-port-file "$dir/report_port" >"$dir/backend.out" 2>&1 &
  backend_pid=$!
  for _ in $(seq 200); do [ -s "$dir/port" ] && [ -s "$dir/report_port" ] && break; sleep 0.02; done
  local base="http://127.0.0.1:$(cat "$dir/port")"
  local start elapsed="" installer
  start=$(date +%s%N)
  MIROLAN_ROOT="$dir/root" TMPDIR="$dir/tmp" MIROLAN_API_BASE="$base" \
    MIROLAN_API_TEST_BASE="$base" MIROLAN_STORE_RECORD="$dir/store-starts.jsonl" \
    MIROLAN_REPORT_HOST=127.0.0.1 MIROLAN_REPORT_PORT="$(cat "$dir/report_port")" \
    MIROLAN_REPORT_PUBLIC_KEY="$dir/backend/report_public_key.pem" \
    /usr/bin/time -f %M -o "$dir/maxrss" ${BENCH_CPUS:+taskset -c "$BENCH_CPUS"} \
    "$bin/MirolanInstaller.exe" --mode=2 --disable-self-update=1 --full-install=1 \
    >"$dir/installer.out" 2>&1 &
  installer=$!
  while kill -0 "$installer" 2>/dev/null; do
    if grep -q '"path":"/v3/dezod_client_update"' "$dir/backend/requests.jsonl" 2>/dev/null; then
      elapsed=$(ms_since "$start")
      break
    fi
    sleep 0.002
  done
  local code=0
  wait "$installer" || code=$?
  stop_backend
  if [ "$code" -ne 0 ] || [ -z "$elapsed" ]; then
    echo "bench: the installer ended with $code before or without its component-info request" >&2
    cat "$dir/installer.out" >&2
    tail -n 20 "$dir/tmp/Zorvane/Mirolan/mirolan_install.log" >&2 || true
    exit 1
  fi
  echo "$elapsed $(cat "$dir/maxrss")"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

for _ in $(seq "${BENCH_BUSY:-0}"); do
  ${BENCH_CPUS:+taskset -c "$BENCH_CPUS"} sh -c 'while :; do :; done' &
  busy_pids+=($!)
done
times=(); rss=(); ref_times=(); ref_rss=()
for _ in $(seq "$rounds"); do
  out=$(round "$build") || exit 1
  read -r t m <<<"$out"
  times+=("$t"); rss+=("$m")
  if [ -n "$reference" ]; then
    out=$(round "$reference") || exit 1
    read -r t m <<<"$out"
    ref_times+=("$t"); ref_rss+=("$m")
  fi
done
stop_busy
t=$(median "${times[@]}")
m=$(median "${rss[@]}")
printf 'installer start-up on a fresh machine root (%d runs each)\n' "$rounds"
printf '  %s\n' "$build"
printf '    start to component-info request: %5d ms  (runs: %s)\n' "$t" "${times[*]}"
printf '    peak RSS:                        %6d KiB (runs: %s)\n' "$m" "${rss[*]}"
if [ -n "$reference" ]; then
  rt=$(median "${ref_times[@]}")
  rm_=$(median "${ref_rss[@]}")
  printf '  reference %s\n' "$reference"
  printf '    start to component-info request: %5d ms  (runs: %s)\n' "$rt" "${ref_times[*]}"
  printf '    peak RSS:                        %6d KiB (runs: %s)\n' "$rm_" "${ref_rss[*]}"
  printf '  ratio build / reference: time %s, peak RSS %s\n' "$(ratio "$t" "$rt")" "$(ratio "$m" "$rm_")"
fi
