#!/usr/bin/env bash
# Frame packing rate: PackRequest of an installer-sized event against zlib's gzip and OpenSSL's
# AES-128-CBC called directly on the same bytes, as a ratio in one run (medians of interleaved
# rounds).
#   bench/report_packing/run.sh [BUILD_DIR] [ROUNDS] [EVENTS_PER_ROUND]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake --build "$build" --target bench_report_packing >/dev/null
exec "$build/bin/bench_report_packing" "${2:-7}" "${3:-20000}"
