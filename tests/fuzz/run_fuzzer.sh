#!/usr/bin/env bash
# run_fuzzer.sh TARGET SEED_DIR SECONDS: fuzzes for SECONDS on a scratch copy of the committed
# seeds, which start with every case that ever failed. Any finding fails the test and is kept
# in the scratch folder printed below; add it to the seeds once fixed.
set -euo pipefail
target=$1
seeds=$2
seconds=$3
scratch=$(mktemp -d)
echo "scratch corpus and findings: $scratch"
cd "$scratch"
mkdir -p corpus
cp -r "$seeds"/. corpus/ 2>/dev/null || true
status=0
"$target" -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 -artifact_prefix="$scratch/" corpus \
    >log 2>&1 || status=$?
grep -E "^(#[0-9]+.*DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)" log || true
[[ $status -eq 0 ]] || tail -50 log
if compgen -G "$scratch/crash-*" >/dev/null || compgen -G "$scratch/leak-*" >/dev/null || compgen -G "$scratch/timeout-*" >/dev/null; then
    echo "FAIL: findings in $scratch" >&2
    exit 1
fi
exit "$status"
