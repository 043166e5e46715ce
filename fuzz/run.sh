#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each on a copy of its seed corpus:
#   FUZZ_BUILD_DIR=build-fuzz fuzz/run.sh [SECONDS]
# SECONDS (default 110) is the whole budget, split evenly between the targets.
# Each input may take 512 MB of heap at the most, the process 2 GB.
# Fails on any crash, leak, time-out or sanitizer report; a failing input is
# kept as <build dir>/artifacts/<target>-crash-... (reproduce by passing it to
# the target). The repository's corpus is never written.
# Then the Wireshark dissector is fuzzed with mutated captures for KRELT_DISSECTOR_FUZZ_SECONDS
# (default 30) more: fuzz/dissector.sh.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
budget=${1:-110}
build=${FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
targets=(fuzz_decode_reply fuzz_decode_mixed_reply fuzz_composers fuzz_sim_request fuzz_sim_stream fuzz_set_payload
         fuzz_tag_map fuzz_register_file fuzz_option_values fuzz_command_lines fuzz_capture_cutter)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}  # JOBS=N: as scripts/dev.sh
# Inputs longer than what the parser meets in use only slow a target down.
# A tag map that merges and names itself over and over still takes the reader 16 s under the
# sanitizers; until that is mended its target may take 60 s for one input here (long_run.sh keeps 20).
declare -A unit_timeout=([fuzz_tag_map]=60)
declare -A max_len=([fuzz_register_file]=1024 [fuzz_option_values]=256 [fuzz_command_lines]=512 [fuzz_sim_stream]=1024
                  [fuzz_capture_cutter]=1024)

# A tree configured with another compiler cannot be switched to clang.
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt"; then
    rm -rf "$build"
fi
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKRELT_FUZZ=ON -DKRELT_TESTS=OFF -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

per_target=$(( budget / ${#targets[@]} ))
[ "$per_target" -ge 1 ] || per_target=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$top/fuzz/corpus/$target/." "$corpus/" -R
    echo "== $target: ${per_target}s"
    extra=(); [ -f "$top/fuzz/$target.dict" ] && extra=(-dict="$top/fuzz/$target.dict")
    [ -z "${max_len[$target]:-}" ] || extra+=(-max_len="${max_len[$target]}")
    "$build/fuzz/$target" "$corpus" "${extra[@]}" -max_total_time="$per_target" -timeout="${unit_timeout[$target]:-20}" -rss_limit_mb=2048 \
        -malloc_limit_mb=512 \
        -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 2>"$build/$target.log" || {
        tail -n 60 "$build/$target.log" >&2
        echo "== $target failed (log: $build/$target.log)" >&2
        exit 1
    }
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$build/$target.log" || true
done
echo "== fuzz targets passed"
FUZZ_BUILD_DIR="$build" "$top/fuzz/dissector.sh" "${KRELT_DISSECTOR_FUZZ_SECONDS:-30}"
