#!/usr/bin/env bash
# Runs one libFuzzer program for a short, bounded time as a test: over a copy of its corpus, so that
# the repository is never written, with any crash input kept in the findings folder.
#
#   run_fuzzer.sh FUZZER CORPUS SECONDS FINDINGS
set -euo pipefail

fuzzer=$1 corpus=$2 seconds=$3 findings=$4
name=$(basename "$fuzzer")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$corpus/." "$work/"
mkdir -p "$findings"

status=0
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$findings/$name-" "$work" || status=$?
if [ "$status" -ne 0 ]; then
    echo "$name found a fault; the input is in $findings (replay: $fuzzer FILE)"
fi
exit "$status"
