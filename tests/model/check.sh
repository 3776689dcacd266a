#!/usr/bin/env bash
# Checks the ring model (ring.pml) with Spin: every state of each configuration is searched
# for a torn, doubled, reordered or lost message and for a stuck sender or receiver.
#   tests/model/check.sh [MODEL]     MODEL defaults to ring.pml beside this script
# Configurations (senders, messages each, senders that may not wait), about 130 million states
# in all (a few minutes, up to 4 GB of memory):
#   2 1 1   two senders that drop receivers when the ring is full
#   3 1 1   three such senders
#   2 2 1   two such senders of two messages each (order within a sender)
# RING_MODEL_CONFIGS="S M F;..." checks other ones.
# Exit 0 when all hold; 1 with Spin's report of the first that fails.
set -euo pipefail
model="$(realpath "${1:-$(dirname "$0")/ring.pml}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$model" "$work/ring.pml"
cd "$work"
IFS=';' read -r -a configs <<< "${RING_MODEL_CONFIGS:-2 1 1;3 1 1;2 2 1}"
for config in "${configs[@]}"; do
  read -r senders msgs force <<< "$config"
  spin -a -DSENDERS="$senders" -DMSGS="$msgs" -DFORCE="$force" ring.pml >/dev/null
  gcc -O2 -w -DCOLLAPSE -DSAFETY -DMEMLIM=6000 -o pan pan.c
  ./pan -m200000 > report.txt 2>&1 || true
  states=$(awk '/states, stored/ { print $1 }' report.txt)
  if ! grep -q "errors: 0" report.txt || grep -qE "max search depth too small|MEMLIM|out of memory" report.txt; then
    echo "ring model: senders=$senders messages=$msgs force=$force FAILED" >&2
    cat report.txt >&2
    if [ -f ring.pml.trail ]; then
      spin -t -p -DSENDERS="$senders" -DMSGS="$msgs" -DFORCE="$force" ring.pml 2>&1 | tail -60 >&2
    fi
    exit 1
  fi
  echo "ring model: senders=$senders messages=$msgs force=$force: no error in $states states"
done
