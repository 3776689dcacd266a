#!/usr/bin/env bash
# Enqueue rate of the request queue against raw SQLite inserts of the same rows with the same
# pragmas: on tmpfs, where the cost of the code shows, and on the build folder's disk, where each
# commit's fsync dominates (fewer events there, every one waits for the disk).
#   bench/report_queue/run.sh [BUILD_DIR] [EVENTS] [ROUNDS]   defaults: build/, 20000, 9
#   BENCH_DISK_EVENTS=N                                       events on disk (default 1000)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
events="${2:-20000}"
rounds="${3:-9}"
disk_events="${BENCH_DISK_EVENTS:-1000}"
cmake --build "$build" --target bench_report_queue >/dev/null
bench="$build/bin/bench_report_queue"

dirs=()
trap 'rm -rf "${dirs[@]}"' EXIT
shm="$(mktemp -d /dev/shm/queuebench.XXXXXX)"
dirs+=("$shm")
"$bench" "$shm" "$events" "$rounds"
disk="$(mktemp -d "$build/queuebench.XXXXXX")"
dirs+=("$disk")
"$bench" "$disk" "$disk_events" "$rounds"
