#!/usr/bin/env bash
# Install benchmark over loopback, both sides in one run, the figure printed as a ratio.
#
#   bench/install/run_bench.sh [BUILD_DIR]
#
# Three components of BENCH_COMPONENT_MIB (default 200) MiB each, 7z archives of random bytes
# (stored, so the archive is as large as its content), served by mirolan-backend on 127.0.0.1.
# Compared, on the same files and the same disk:
#   installer:  MirolanInstaller.exe --mode=2 --full-install=1 in a fresh machine root
#               (start-up, request, downloads, MD5 checks, extraction, setup programs, registry,
#               removal of the data folder, shut-down)
#   reference:  for each archive `curl -o` + `md5sum` + `7zz x`, the three times summed
# BENCH_ROUNDS (default 3) interleaved rounds of each side; the medians are compared.
# Target: installer within 1.3 times the reference. BUILD_DIR defaults to build-bench/
# (configured as Release and built when missing). Not run by CI.
set -euo pipefail

repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$repo/build-bench}"
mib="${BENCH_COMPONENT_MIB:-200}"
rounds="${BENCH_ROUNDS:-3}"

for tool in curl md5sum 7zz; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
if [ ! -x "$build/bin/MirolanInstaller.exe" ] || [ ! -x "$build/bin/mirolan-backend" ]; then
  echo "bench: building the installer and the back end (Release) in $build" >&2
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" mirolan_installer mirolan-backend >/dev/null
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/mirolan-install-bench-XXXXXX")"
backend_pid=""
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

now() { date +%s.%N; }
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

"$build/bin/mirolan-backend" --root "$work/backend" --port-file "$work/port" \
  > "$work/backend.out" 2>&1 &
backend_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
base="http://127.0.0.1:$(cat "$work/port")"

# --- One round of each side; both start from flushed disks.
reference_round() {
  rm -rf "$work/ref-"*
  sync
  local start end
  start=$(now)
  for name in "${names[@]}"; do
    curl -sf -o "$work/ref-$name.7z" "$base/files/$name.7z"
    md5sum "$work/ref-$name.7z" >/dev/null
    7zz x -y -bd -o"$work/ref-out/$name" "$work/ref-$name.7z" >/dev/null
  done
  end=$(now)
  rm -rf "$work/ref-"*
  elapsed "$start" "$end"
}

installer_round() {
  rm -rf "$work/root" "$work/tmp"
  mkdir -p "$work/root" "$work/tmp"
  sync
  local start end code
  start=$(now)
  set +e
  MIROLAN_ROOT="$work/root" TMPDIR="$work/tmp" MIROLAN_API_BASE="$base" \
    MIROLAN_API_TEST_BASE="$base" MIROLAN_STORE_RECORD="$work/store-starts.jsonl" \
    "$build/bin/MirolanInstaller.exe" --mode=2 --disable-self-update=1 --full-install=1
  code=$?
  set -e
  end=$(now)
  if [ "$code" -ne 0 ]; then
    echo "bench: the installer failed with exit code $code" >&2
    tail -n 30 "$work/tmp/Zorvane/Mirolan/mirolan_install.log" >&2 || true
    exit 1
  fi
  elapsed "$start" "$end"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Interleaved rounds, so disk write-back and cache state fall on both sides alike.
refs=(); insts=()
for _ in $(seq "$rounds"); do
  refs+=("$(reference_round)")
  insts+=("$(installer_round)")
done
ref=$(median "${refs[@]}")
inst=$(median "${insts[@]}")

total_mib=$((mib * 3))
printf 'install of 3 x %d MiB components over loopback\n' "$mib"
printf '  reference (curl + md5sum + 7zz x): %6.2f s  (median of: %s)\n' "$ref" "${refs[*]}"
printf '  MirolanInstaller.exe --mode=2:    %6.2f s  (median of: %s)\n' "$inst" "${insts[*]}"
awk -v i="$inst" -v r="$ref" -v m="$total_mib" 'BEGIN {
  printf "  ratio installer / reference:      %6.2f (target <= 1.30)\n", i / r
  printf "  installer throughput:             %6.0f MiB/s\n", m / i
}'
