#!/usr/bin/env bash
# Upload rate of the reporting transport to the real reporting receiver against plain TCP
# exchanges of the same frames with a bare sink, as a ratio in one run. The queue lives on tmpfs,
# so the figure shows the transport and not the disk.
#   bench/report_transport/run.sh [BUILD_DIR] [EVENTS] [ROUNDS]   defaults: build/, 200, 3
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
events="${2:-200}"
rounds="${3:-3}"
cmake --build "$build" --target bench_report_transport mirolan-backend >/dev/null
dir="$(mktemp -d /dev/shm/transportbench.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
"$build/bin/bench_report_transport" "$build/bin/mirolan-backend" "$dir" "$events" "$rounds"
