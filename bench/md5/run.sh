#!/usr/bin/env bash
# Compares utils::FileMd5 (through mirolan-file-md5) with md5sum on one 1 GiB file of random
# bytes, each run several times in turn, and prints the throughput ratio (target >= 0.9).
#   bench/md5/run.sh [BUILD_DIR] [RUNS]     BUILD_DIR defaults to build/, RUNS to 5
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
runs="${2:-5}"
cli="$build/bin/mirolan-file-md5"
if [ ! -x "$cli" ]; then
  cmake --build "$build" --target mirolan-file-md5 >/dev/null
fi

# shellcheck source=bench/common.sh
source bench/common.sh

size=$((1024 * 1024 * 1024))
bench_random_file "$size" "$build" md5bench
file="$bench_file"
dir="$bench_dir"

ours_best=0
theirs_best=0
for ((i = 1; i <= runs; i++)); do
  t=$(nanoseconds "$cli" "$file")
  if [ "$ours_best" -eq 0 ] || [ "$t" -lt "$ours_best" ]; then ours_best=$t; fi
  t=$(nanoseconds md5sum "$file")
  if [ "$theirs_best" -eq 0 ] || [ "$t" -lt "$theirs_best" ]; then theirs_best=$t; fi
done

ours_digest=$("$cli" "$file" | cut -d' ' -f1)
theirs_digest=$(md5sum "$file" | cut -d' ' -f1)
if [ "${ours_digest,,}" != "${theirs_digest,,}" ]; then
  echo "digest mismatch: FileMd5 $ours_digest, md5sum $theirs_digest" >&2
  exit 1
fi

awk -v mib=$((size / 1024 / 1024)) -v ours="$ours_best" -v theirs="$theirs_best" \
    -v dir="$dir" -v runs="$runs" 'BEGIN {
  printf "file: %s (%d MiB), best of %d runs each\n", dir, mib, runs
  printf "utils::FileMd5  %6.3f s  %7.1f MiB/s\n", ours / 1e9, mib / (ours / 1e9)
  printf "md5sum          %6.3f s  %7.1f MiB/s\n", theirs / 1e9, mib / (theirs / 1e9)
  printf "ratio (FileMd5 throughput / md5sum throughput): %.3f (target >= 0.9)\n", theirs / ours
}'
