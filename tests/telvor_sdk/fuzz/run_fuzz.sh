#!/usr/bin/env bash
# Runs the reporting fuzz target for a bounded time from fresh seeds plus the corpus it kept.
#   run_fuzz.sh FUZZ_BINARY SEED_WRITER CORPUS_DIR SECONDS
set -euo pipefail
fuzz="$1" seeds="$2" corpus="$3" seconds="$4"
mkdir -p "$corpus"
"$seeds" "$corpus"
# Crash files land beside the corpus, so a failure leaves its input for a rerun.
exec "$fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=70000 \
  -print_final_stats=1 -artifact_prefix="$corpus/../" "$corpus"
