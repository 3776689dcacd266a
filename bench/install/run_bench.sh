#!/usr/bin/env bash
# Install benchmark over loopback, both sides in one run, the figures printed as ratios.
#
#   bench/install/run_bench.sh [BUILD_DIR]
#
# Three components of BENCH_COMPONENT_MIB (default 200) MiB each, 7z archives of random bytes
# (stored, so the archive is as large as its content), served by mirolan-backend on 127.0.0.1.
# Compared, on the same files and the same disk:
#   installer:  MirolanInstaller.exe --mode=2 --full-install=1 in a fresh machine root
#               (start-up, request, downloads, MD5 checks, extraction, setup programs, registry,
#               removal of the data folder, shut-down)
#   reference:  for each archive `curl -o`, `md5sum`, `7zz x` and its Setup.exe, summed
# BENCH_ROUNDS (default 5) rounds of each side; the medians are compared. The sides take turns
# at going first, and each starts from the same state: the previous side's files removed,
# written back (sync) and left alone for BENCH_SETTLE seconds (default 3). Memory freed just
# before a side starts is cheaper to write into than memory the system has had time to take
# back (on virtual machines that hand freed memory to their host); without the pause, whichever
# side wrote its files first after the other's clean-up would be favoured.
#
# BENCH_LOAD says under which load the comparison runs: "quiet" (nothing added), "loaded" (the
# standard load: `stress-ng --cpu` with one worker per core, started and ended by this script) or "both" (the default: quiet first, then loaded).
# Targets: installer at most 0.90 times the reference quiet, at most 1.00 times loaded.
# Besides the totals, each side's phases are printed (medians): the installer's from the lines
# of its log as they are written (start-up and component request, downloads with their MD5
# checks, extraction with the setup programs, the rest: registry, removal, shut-down), the
# reference's from its own steps. The exit status is 0 whether or not a target is met; the
# figures are for people. BUILD_DIR defaults to build-bench/ (configured as Release and built
# when missing). Not run by CI. Nothing leaves the machine: the back end on loopback serves the
# components and receives the installer's usage reports.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$repo/build-bench}"
mib="${BENCH_COMPONENT_MIB:-200}"
rounds="${BENCH_ROUNDS:-5}"
settle="${BENCH_SETTLE:-3}"
load="${BENCH_LOAD:-both}"

case "$load" in
  quiet) conditions=(quiet) ;;
  loaded) conditions=(loaded) ;;
  both) conditions=(quiet loaded) ;;
  *) echo "bench: BENCH_LOAD is quiet, loaded or both, not '$load'" >&2; exit 2 ;;
esac
tools=(curl md5sum 7zz tail)
[ "$load" != quiet ] && tools+=(stress-ng)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
if [ ! -x "$build/bin/MirolanInstaller.exe" ] || [ ! -x "$build/bin/mirolan-backend" ]; then
  echo "bench: building the installer and the back end (Release) in $build" >&2
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" mirolan_installer mirolan-backend >/dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/mirolan-install-bench-XXXXXX")"
backend_pid=""
stress_pid=""
cleanup() {
  [ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# --- The components: the store (with the files the engine waits for) and two others.
mkdir -p "$work/backend/files"
names=(MirolanStore MirolanEngine MirolanRuntime)
types=(1 2 4)
echo "bench: packing 3 components of $mib MiB" >&2
for name in "${names[@]}"; do
  src="$work/src-$name"
  mkdir -p "$src/resources/icon"
  printf '#!/bin/sh\nexit 0\n' > "$src/Setup.exe"
  chmod 755 "$src/Setup.exe"
  if [ "$name" = MirolanStore ]; then
    echo launcher > "$src/MirolanLauncher.exe"
    echo uninstaller > "$src/Uninstall.exe"
    echo icon > "$src/resources/icon/apk.ico"
  fi
  head -c "$((mib * 1024 * 1024))" /dev/urandom > "$src/payload.bin"
  (cd "$src" && 7zz a -t7z -mx0 -bd "$work/backend/files/$name.7z" . >/dev/null)
  rm -rf "$src"
done
{
  echo '{"components": ['
  for i in 0 1 2; do
    sep=","; [ "$i" = 2 ] && sep=""
    echo "{\"name\":\"${names[$i]}\",\"type\":${types[$i]},\"version\":\"1.0.0.$i\",\"file\":\"${names[$i]}.7z\"}$sep"
  done
  echo ']}'
} > "$work/backend/backend.json"

# The back end also plays the reporting service, so that the installer's usage reports go to
# loopback like everything else it reaches.
"$build/bin/mirolan-backend" --root "$work/backend" --port-file "$work/port" \
  --report-port-file "$work/report_port" > "$work/backend.out" 2>&1 &
backend_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && [ -s "$work/report_port" ] && break; sleep 0.05; done
if [ ! -s "$work/port" ] || [ ! -s "$work/report_port" ]; then
  echo "bench: the back end did not start:" >&2
  cat "$work/backend.out" >&2
  exit 1
fi
base="http://127.0.0.1:$(cat "$work/port")"

# The same starting state for either side: nothing of the other side's left, all written back,
# and the memory it freed settled.
settle_down() {
  rm -rf "$work/ref-"* "$work/root" "$work/tmp"
  sync
  sleep "$settle"
}

# One round of each side. Each prints "total phase1 phase2 rest", in seconds: the reference's
# phases are its downloads with MD5 checks and its extractions with setup programs (rest 0).
reference_round() {
  local start t0 t1 download=0 extract=0
  start=$EPOCHREALTIME
  for name in "${names[@]}"; do
    t0=$EPOCHREALTIME
    curl -sf -o "$work/ref-$name.7z" "$base/files/$name.7z"
    md5sum "$work/ref-$name.7z" >/dev/null
    t1=$EPOCHREALTIME
    download=$(awk -v s="$download" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", s + b - a }')
    7zz x -y -bd -o"$work/ref-out/$name" "$work/ref-$name.7z" >/dev/null
    "$work/ref-out/$name/Setup.exe"
    t0=$EPOCHREALTIME
    extract=$(awk -v s="$extract" -v a="$t1" -v b="$t0" 'BEGIN { printf "%.3f", s + b - a }')
  done
  echo "$(elapsed "$start" "$EPOCHREALTIME") 0 $download $extract 0"
}

# The installer's phases come from its log, each line stamped as it arrives: start-up up to
# "request compinfo success", downloads and MD5 checks up to "download success", extraction
# and setup programs from the first "start install" to "install comps success".
installer_round() {
  mkdir -p "$work/root" "$work/tmp"
  local log="$work/tmp/Zorvane/Mirolan/mirolan_install.log" start end code pid
  start=$EPOCHREALTIME
  MIROLAN_ROOT="$work/root" TMPDIR="$work/tmp" MIROLAN_API_BASE="$base" \
    MIROLAN_API_TEST_BASE="$base" MIROLAN_STORE_RECORD="$work/store-starts.jsonl" \
    MIROLAN_REPORT_HOST=127.0.0.1 MIROLAN_REPORT_PORT="$(cat "$work/report_port")" \
    MIROLAN_REPORT_PUBLIC_KEY="$work/backend/report_public_key.pem" \
    "$build/bin/MirolanInstaller.exe" --mode=2 --disable-self-update=1 --full-install=1 \
    > "$work/installer.out" 2>&1 &
  pid=$!
  tail -n +1 -s 0.02 --pid="$pid" -F "$log" 2>/dev/null |
    grep --line-buffered -E 'InstallMain: (request compinfo|download) success$|InstallComps: start install|InstallMain: install comps success$' |
    while IFS= read -r line; do echo "$EPOCHREALTIME $line"; done > "$work/phases" &
  local watcher=$!
  set +e
  wait "$pid"
  code=$?
  set -e
  end=$EPOCHREALTIME
  wait "$watcher" 2>/dev/null || true
  if [ "$code" -ne 0 ]; then
    echo "bench: the installer failed with exit code $code" >&2
    cat "$work/installer.out" >&2
    tail -n 30 "$log" >&2 || true
    exit 1
  fi
  awk -v start="$start" -v end="$end" '
    /request compinfo success/ { requested = $1 }
    /InstallMain: download success/ { downloaded = $1 }
    /start install/ && !extracting { extracting = $1 }
    /install comps success/ { installed = $1 }
    END {
      if (!requested || !downloaded || !extracting || !installed) { requested = downloaded = extracting = installed = start }
      printf "%.3f %.3f %.3f %.3f %.3f\n", end - start, requested - start, downloaded - requested,
             installed - extracting, (end - start) - (downloaded - start) - (installed - extracting)
    }' "$work/phases"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The median of field N of the rows in the named file.
column_median() { median $(awk -v n="$2" '{ print $n }' "$1"); }

# One busy worker per core, in this script's session: it competes with either side thread by
# thread (a load in a session of its own would only take its session's share of the processors
# where the kernel groups scheduling by session).
start_load() {
  echo "bench: starting the standard load: stress-ng --cpu on every core" >&2
  stress-ng --cpu "$(nproc)" --quiet > "$work/stress.out" 2>&1 &
  stress_pid=$!
  sleep 1
}

stop_load() {
  kill "$stress_pid" 2>/dev/null || true
  wait "$stress_pid" 2>/dev/null || true
  stress_pid=""
}

# Rounds under one condition; the sides take turns at going first.
compare() {
  local condition="$1" ref_rows="$work/rows-reference-$1" inst_rows="$work/rows-installer-$1" round
  : > "$ref_rows"
  : > "$inst_rows"
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
      settle_down; reference_round >> "$ref_rows"
      settle_down; installer_round >> "$inst_rows"
    else
      settle_down; installer_round >> "$inst_rows"
      settle_down; reference_round >> "$ref_rows"
    fi
  done
  settle_down
  local ref inst target
  ref=$(column_median "$ref_rows" 1)
  inst=$(column_median "$inst_rows" 1)
  target=0.90
  [ "$condition" = loaded ] && target=1.00
  printf '%s:\n' "$condition"
  printf '  reference (curl + md5sum + 7zz x + Setup.exe): %6.2f s  (rounds: %s)\n' "$ref" \
    "$(awk '{ printf "%s ", $1 }' "$ref_rows")"
  printf '  MirolanInstaller.exe --mode=2:                 %6.2f s  (rounds: %s)\n' "$inst" \
    "$(awk '{ printf "%s ", $1 }' "$inst_rows")"
  printf '  phases, reference: download + MD5 %.2f s, extraction + setup %.2f s\n' \
    "$(column_median "$ref_rows" 3)" "$(column_median "$ref_rows" 4)"
  printf '  phases, installer: start-up + request %.2f s, download + MD5 %.2f s, extraction + setup %.2f s, rest %.2f s\n' \
    "$(column_median "$inst_rows" 2)" "$(column_median "$inst_rows" 3)" \
    "$(column_median "$inst_rows" 4)" "$(column_median "$inst_rows" 5)"
  awk -v i="$inst" -v r="$ref" -v t="$target" -v m=$((mib * 3)) 'BEGIN {
    printf "  ratio installer / reference:   %5.2f (target <= %.2f)\n", i / r, t
    printf "  installer throughput:          %5.0f MiB/s\n", m / i
  }'
}

printf 'install of 3 x %d MiB components over loopback, %d rounds per condition\n' "$mib" "$rounds"
for condition in "${conditions[@]}"; do
  [ "$condition" = loaded ] && start_load
  compare "$condition"
  [ "$condition" = loaded ] && stop_load
done
