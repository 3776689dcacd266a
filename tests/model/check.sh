#!/usr/bin/env bash
# Checks the ring model (ring.pml) with Spin for a torn, doubled, reordered or lost message and
# for a stuck sender or receiver.
#   tests/model/check.sh [MODEL]     MODEL defaults to ring.pml beside this script
# Configurations (senders, messages each, senders that may not wait, search):
#   2 1 1 full    two senders that drop receivers when the ring is full: every state
#   3 1 1 bits    three such senders            } a bounded search (supertrace, a 64-Mbit
#   2 2 1 bits    two such, two messages each   } table): tens of seconds each; three
#   2 3 1 bits    two such, three messages each } messages reach a drop, a rejoin and a lap
# RING_MODEL_FULL=1 searches every state of the first three (about 10 minutes and 6 GB each);
# RING_MODEL_CONFIGS="S M F full|bits;..." checks other ones.
# Exit 0 when all hold; 1 with Spin's report of the first that fails.
set -euo pipefail
model="$(realpath "${1:-$(dirname "$0")/ring.pml}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$model" "$work/ring.pml"
cd "$work"
default="2 1 1 full;3 1 1 bits;2 2 1 bits;2 3 1 bits"
[ "${RING_MODEL_FULL:-0}" = 1 ] && default="2 1 1 full;3 1 1 full;2 2 1 full"
IFS=';' read -r -a configs <<< "${RING_MODEL_CONFIGS:-$default}"
for config in "${configs[@]}"; do
  read -r senders msgs force search <<< "$config"
  spin -a -DSENDERS="$senders" -DMSGS="$msgs" -DFORCE="$force" ring.pml >/dev/null
  if [ "$search" = bits ]; then
    gcc -O2 -w -DBITSTATE -DSAFETY -o pan pan.c
    ./pan -m200000 -w26 > report.txt 2>&1 || true
  else
    gcc -O2 -w -DCOLLAPSE -DSAFETY -DMEMLIM=8000 -o pan pan.c
    ./pan -m200000 > report.txt 2>&1 || true
  fi
  states=$(awk '/states, stored/ { print $1 }' report.txt)
  if ! grep -q "errors: 0" report.txt ||
     grep -qE "max search depth too small|MEMLIM bound|out of memory" report.txt; then
    echo "ring model: senders=$senders messages=$msgs force=$force FAILED" >&2
    cat report.txt >&2
    if [ -f ring.pml.trail ]; then
      spin -t -p -DSENDERS="$senders" -DMSGS="$msgs" -DFORCE="$force" ring.pml 2>&1 | tail -60 >&2
    fi
    exit 1
  fi
  echo "ring model: senders=$senders messages=$msgs force=$force ($search search):" \
       "no error in $states states"
done
