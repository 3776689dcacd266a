#!/usr/bin/env bash
# One-way latency and throughput between two processes, 16 B to 1 MiB, in one run: the
# shared-memory channel with its receiver spinning (shm-spin) and asleep in its wait
# (shm-sleep), a Unix SEQPACKET socket pair and a Boost.Interprocess message_queue, every
# connection kept open. Goals: shm-spin small messages <= 1 us one way; shm-sleep no worse
# than the socket.
#   bench/ipc/run.sh [BUILD_DIR] [ROUNDS]   BUILD_DIR defaults to build/, ROUNDS to 1
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
rounds="${2:-1}"
cmake --build "$build" --target ipc-bench >/dev/null
MIROLAN_ROOT="$(mktemp -d)"
export MIROLAN_ROOT
trap 'rm -rf "$MIROLAN_ROOT"' EXIT
"$build/bin/ipc-bench" "$rounds"
