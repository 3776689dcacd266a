#!/usr/bin/env bash
# Enqueue rate of the request queue against raw SQLite inserts of the same rows with the same
# pragmas, on tmpfs (the cost of the code) and on the build folder's disk (with its fsyncs).
#   bench/report_queue/run.sh [BUILD_DIR] [EVENTS] [ROUNDS]   defaults: build/, 5000, 5
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
events="${2:-5000}"
rounds="${3:-5}"
cmake --build "$build" --target bench_report_queue >/dev/null
bench="$build/bin/bench_report_queue"

dirs=()
trap 'rm -rf "${dirs[@]}"' EXIT
for parent in /dev/shm "$build"; do
  dir="$(mktemp -d "$parent/queuebench.XXXXXX")"
  dirs+=("$dir")
  "$bench" "$dir" "$events" "$rounds"
done
