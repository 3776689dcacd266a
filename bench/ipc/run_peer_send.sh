#!/usr/bin/env bash
# Send time of `mirolan-ipc send` (start to exit) to a receiver of another make, for 16 B,
# 2 KiB and 64 KiB messages: the median and slowest of ROUNDS runs each.
#   bench/ipc/run_peer_send.sh [BUILD_DIR] [ROUNDS] [MIROLAN_IPC]
# BUILD_DIR defaults to build/, ROUNDS to 5; MIROLAN_IPC (the sender measured) to BUILD_DIR's.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
rounds="${2:-5}"
cmake --build "$build" --target ipc-peer-send-bench mirolan-ipc >/dev/null
tool="$(realpath "${3:-$build/bin/mirolan-ipc}")"
MIROLAN_ROOT="$(mktemp -d)"
export MIROLAN_ROOT
trap 'rm -rf "$MIROLAN_ROOT"' EXIT
"$build/bin/ipc-peer-send-bench" "$tool" "$rounds"
