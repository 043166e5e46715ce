#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The long run of every fuzz target, for the figures of a release rather than for the suite:
#   FUZZ_BUILD_DIR=build-fuzz fuzz/long_run.sh [MINUTES] [WORKERS] [TARGET...]
# Each target runs MINUTES (default 10) on WORKERS processes (default 4) from a copy of its seed
# corpus, the targets one after another; then a line per target with its runs and findings.
# Build the targets first with fuzz/run.sh (any budget). Fails when any target found anything;
# the inputs found are kept in <build dir>/artifacts/.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
minutes=${1:-10}
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60); print (s > 0 ? s : 1) }')
workers=${2:-4}
shift $(( $# > 2 ? 2 : $# ))
build=${FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    mapfile -t targets < <(sed -n '/^targets=(/,/)/p' "$top/fuzz/run.sh" | tr -d '()' | sed 's/targets=//' | tr ' ' '\n' | grep .)
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts" "$build/long"
failed=0
results=()
for target in "${targets[@]}"; do
    corpus="$build/long/corpus-$target"
    logs="$build/long/logs-$target"
    rm -rf "$logs"
    mkdir -p "$corpus" "$logs"
    cp "$top/fuzz/corpus/$target/." "$corpus/" -R
    extra=(); [ -f "$top/fuzz/$target.dict" ] && extra=(-dict="$top/fuzz/$target.dict")
    len=$(grep -v unit_timeout "$top/fuzz/run.sh" | sed -n "s/.*\[$target\]=\([0-9]*\).*/\1/p")
    [ -z "$len" ] || extra+=(-max_len="$len")
    echo "== $target: $minutes min on $workers workers"
    (cd "$logs" && "$build/fuzz/$target" "$corpus" "${extra[@]}" -jobs="$workers" -workers="$workers" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=512 \
        -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 >/dev/null 2>&1) || true
    runs=$( (cat "$logs"/fuzz-*.log 2>/dev/null || true) | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s + 0 }')
    findings=$( (grep -l -E 'ERROR: |property does not hold' "$logs"/fuzz-*.log 2>/dev/null || true) | wc -l)
    [ "$findings" -eq 0 ] || failed=1
    results+=("$(printf '%-26s %12s runs  %d findings' "$target" "${runs:-0}" "$findings")")
done
printf '%s\n' "${results[@]}"
exit $failed
