#!/usr/bin/env bash
# Peak memory of the tools on inputs that once made them grow without bound, each run once
# with /usr/bin/time (maximum resident set size) and its wall time:
#   - mirolan-config append-trailer with a large program (a sparse file, copied in pieces) and
#     with a large description (refused by its size before it is read);
#   - surge-get with --slice-size 1 on a 5 MB file from mirolan-backend on loopback (a plan
#     past the slice bound holds no slice);
#   - mirolan-ipc send --file with a 1 MiB message.
#
#   bench/tools/peak_memory.sh [BUILD_DIR]
#
# BENCH_PROGRAM_MIB (default 2048) sizes the program. Files go to a scratch folder under
# $TMPDIR (the output of append-trailer is as large as the program). Not run by CI.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
bin="$(cd "${1:-$repo/build}" && pwd)/bin"
program_mib="${BENCH_PROGRAM_MIB:-2048}"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/mirolan-peak-memory.XXXXXX")"
backend_pid=""
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# Runs the command; prints "name  peak-KiB  seconds  exit-status".
measure() {
  local name="$1" status=0
  shift
  /usr/bin/time -f "%M %e" -o "$scratch/time" "$@" >/dev/null 2>"$scratch/err" || status=$?
  # A failing command gets a line of its own before the figures.
  read -r kib seconds < <(tail -1 "$scratch/time")
  printf '%-44s %10s KiB %8s s  exit %s\n' "$name" "$kib" "$seconds" "$status"
}

export MIROLAN_ROOT="$scratch/root"
printf '{"channel_id":7}' > "$scratch/small.json"
truncate -s "${program_mib}M" "$scratch/program.exe"
measure "append-trailer, ${program_mib} MiB program" \
  "$bin/mirolan-config" append-trailer "$scratch/program.exe" "$scratch/small.json" \
  "$scratch/out.exe"
rm -f "$scratch/out.exe"
truncate -s 300M "$scratch/huge.json"
measure "append-trailer, 300 MiB description" \
  "$bin/mirolan-config" append-trailer "$scratch/program.exe" "$scratch/huge.json" \
  "$scratch/out.exe"
rm -f "$scratch/program.exe" "$scratch/huge.json"

mkdir -p "$scratch/backend/files"
head -c 5000000 /dev/urandom > "$scratch/backend/files/five.bin"
"$bin/mirolan-backend" --root "$scratch/backend" --port-file "$scratch/port" >/dev/null 2>&1 &
backend_pid=$!
for _ in $(seq 100); do [ -s "$scratch/port" ] && break; sleep 0.1; done
port="$(cat "$scratch/port")"
measure "surge-get --slice-size 1, 5 MB file" \
  "$bin/surge-get" -q --slice-size 1 "http://127.0.0.1:$port/files/five.bin" "$scratch/five.bin"

head -c 1048576 /dev/urandom | tr -d '\0' > "$scratch/message"
measure "mirolan-ipc send --file, 1 MiB (no receiver)" \
  "$bin/mirolan-ipc" send Bench --file "$scratch/message"
