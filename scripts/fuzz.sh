#!/usr/bin/env bash
# A long fuzzing session of one target of tests/fuzz.
#
#   scripts/fuzz.sh TARGET [MINUTES]     run TARGET for MINUTES (default 10)
#   scripts/fuzz.sh list                 name the targets
#
# It builds build-fuzz with clang when needed (scripts/quillon.sh build installs clang). The
# session works on a corpus of its own outside the repository, seeded from tests/fuzz/corpus/TARGET
# and kept between sessions: $QUILLON_FUZZ_WORK/TARGET (default ~/.cache/quillon-fuzz/TARGET).
# A crash or a broken property stops the session; the input that caused it is written to the
# findings folder there. Mend the fault and keep the input in tests/fuzz/corpus/TARGET, where the
# ordinary test run replays it.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD
CORPORA=$ROOT/tests/fuzz/corpus

usage() {
    echo "usage: scripts/fuzz.sh TARGET [MINUTES] | list" >&2
    echo "targets: $(ls "$CORPORA" | tr '\n' ' ')" >&2
    exit 2
}

target=${1:-}
minutes=${2:-10}
[ -n "$target" ] || usage
if [ "$target" = list ]; then
    ls "$CORPORA"
    exit 0
fi
[ -d "$CORPORA/$target" ] || usage
[[ "$minutes" =~ ^[0-9]+$ ]] && ((minutes > 0)) || usage
command -v clang++ >/dev/null || {
    echo "clang++ is missing: scripts/quillon.sh build installs it" >&2
    exit 1
}

cmake -S "$ROOT" -B "$ROOT/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DQUILLON_FUZZ=ON -DQUILLON_TEST_PREFIX=fuzz. >/dev/null
cmake --build "$ROOT/build-fuzz" --target "fuzz_$target"
fuzzer=$ROOT/build-fuzz/fuzz_$target

work=${QUILLON_FUZZ_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/quillon-fuzz}/$target
mkdir -p "$work/corpus" "$work/findings"
cp -n "$CORPORA/$target"/* "$work/corpus/"
log=$work/session.log
marker=$(mktemp)
trap 'rm -f "$marker"' EXIT

echo "Fuzzing $target for $minutes min; corpus $work/corpus; output in $log"
status=0
"$fuzzer" -max_total_time=$((minutes * 60)) -timeout=10 -print_final_stats=1 -print_pcs=0 \
    -artifact_prefix="$work/findings/" "$work/corpus" >"$log" 2>&1 || status=$?

stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -n 1; }
echo
echo "== $target: $minutes min"
grep -E '^#[0-9]+' "$log" | tail -n 1 || true
echo "executions: $(stat number_of_executed_units), $(stat average_exec_per_sec) exec/s," \
    "new corpus inputs: $(stat new_units_added), peak RSS: $(stat peak_rss_mb) MB"
findings=$(find "$work/findings" -type f -newer "$marker")
if [ -z "$findings" ] && [ "$status" -eq 0 ]; then
    echo "findings: none"
    exit 0
fi
echo "findings (libFuzzer's exit status $status):"
grep -E 'ERROR: |property failed|runtime error|SUMMARY' "$log" | head -n 10 || true
for file in $findings; do
    echo "  input written to $file"
done
echo "replay one: $fuzzer FILE"
exit 1
