#!/usr/bin/env bash
# Compares the downloader's file digests (through surge-file-digest) with reference tools on one
# file of random bytes: SHA-1 against sha1sum, SHA-256 against sha256sum, CRC-32 against
# zlib-crc32 (zlib's crc32 over 1 MiB reads). Every round runs all six once, in turn; the
# figures are medians, the ratios reference time / our time (target >= 0.9 each).
#   bench/digest/run.sh [BUILD_DIR] [ROUNDS]   BUILD_DIR defaults to build/, ROUNDS to 5
#   BENCH_DIGEST_MIB=N                         file size in MiB (default 1024)
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
rounds="${2:-5}"
mib="${BENCH_DIGEST_MIB:-1024}"
ours="$build/bin/surge-file-digest"
zlib_ref="$build/bin/zlib-crc32"
cmake --build "$build" --target surge-file-digest zlib-crc32 >/dev/null

# shellcheck source=bench/common.sh
source bench/common.sh

bench_random_file $((mib * 1024 * 1024)) "$build" digestbench
file="$bench_file"

algos=(sha1 sha256 crc32)
declare -A reference=([sha1]="sha1sum" [sha256]="sha256sum" [crc32]="$zlib_ref")

# The two sides must agree before their times mean anything.
for a in "${algos[@]}"; do
  mine=$("$ours" "$a" "$file" | cut -d' ' -f1)
  theirs=$("${reference[$a]}" "$file" | cut -d' ' -f1)
  if [ "${mine,,}" != "${theirs,,}" ]; then
    echo "digest mismatch for $a: ours $mine, ${reference[$a]} $theirs" >&2
    exit 1
  fi
done

median() {  # median of the space-separated numbers in $1
  tr ' ' '\n' <<< "$1" | grep . | sort -n | awk '{ v[NR] = $1 } END {
    if (NR % 2) print v[(NR + 1) / 2]; else printf "%.0f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

declare -A times
for ((r = 1; r <= rounds; r++)); do
  for a in "${algos[@]}"; do
    # Alternate which side goes first, so neither always runs on a warmer machine.
    if ((r % 2)); then
      times[ours_$a]+=" $(nanoseconds "$ours" "$a" "$file")"
      times[ref_$a]+=" $(nanoseconds "${reference[$a]}" "$file")"
    else
      times[ref_$a]+=" $(nanoseconds "${reference[$a]}" "$file")"
      times[ours_$a]+=" $(nanoseconds "$ours" "$a" "$file")"
    fi
  done
done

printf 'file: %s (%d MiB), median of %d interleaved rounds\n' "$bench_dir" "$mib" "$rounds"
for a in "${algos[@]}"; do
  o=$(median "${times[ours_$a]}")
  t=$(median "${times[ref_$a]}")
  awk -v a="$a" -v ref="$(basename "${reference[$a]}")" -v o="$o" -v t="$t" -v mib="$mib" 'BEGIN {
    printf "%-7s surge %6.3f s %7.1f MiB/s   %-10s %6.3f s %7.1f MiB/s   ratio %.3f (target >= 0.9)\n",
           a, o / 1e9, mib / (o / 1e9), ref, t / 1e9, mib / (t / 1e9), t / o
  }'
done
