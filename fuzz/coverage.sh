#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Line coverage of each parser by its fuzz target's corpus (llvm-cov):
#   fuzz/coverage.sh [CORPUS_ROOT]
# CORPUS_ROOT holds a folder per target (default: the long run's corpora in build-fuzz/long,
# corpus-TARGET, where they exist, else the seed corpus in fuzz/corpus/TARGET). Builds the
# targets with clang's coverage instrumentation into build-fuzz-cov, runs each once over its
# corpus and prints a line per parser: its file, the target, and the share of its lines run.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=${1:-$top/build-fuzz/long}
build=$top/build-fuzz-cov
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}  # JOBS=N: as scripts/dev.sh
profdata=$(command -v llvm-profdata || command -v llvm-profdata-14)
cov=$(command -v llvm-cov || command -v llvm-cov-14)

# target: the parsers it stands for, each FILE or FILE:FUNCTIONS (an extended regular expression
# over the functions' mangled names; the file's other functions are no parser).
declare -A parsers=(
    [fuzz_decode_reply]="protocol/reply_decoder.cpp"
    [fuzz_decode_mixed_reply]="protocol/mixed_codec.cpp"
    [fuzz_composers]="protocol/request_composer.cpp protocol/mixed_codec.cpp:compose"
    [fuzz_sim_request]="tools/sim/request.cpp tools/sim/responder.cpp"
    [fuzz_sim_stream]="tools/sim/frame_reader.cpp"
    [fuzz_set_payload]="tools/gateway/payloads.cpp:write_value tags/tag_value.cpp"
    [fuzz_tag_map]="tags/tag_map_reader.cpp tags/tag.cpp"
    [fuzz_register_file]="tools/common/register_file.cpp"
    [fuzz_option_values]="tools/common/station_list.cpp serial/serial_settings.cpp:parse tools/cli/address_area.cpp"
    [fuzz_command_lines]="tools/cli/command_line.cpp tools/cli/command_build.cpp tools/sim/options.cpp tools/sim/option_table.cpp"
    [fuzz_capture_cutter]="tools/common/frame_cutter.cpp"
)

# The tree's -ffile-prefix-map would name the sources relative to where each was compiled; the
# first map of a path wins, so this one keeps them as llvm-cov finds them.
flags="-fprofile-instr-generate -fcoverage-mapping -fsanitize=fuzzer-no-link -fcoverage-prefix-map=$top=$top"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKRELT_FUZZ=ON -DKRELT_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j"$jobs" --target "${!parsers[@]}" >/dev/null

export ASAN_OPTIONS="detect_leaks=0"
for target in $(printf '%s\n' "${!parsers[@]}" | sort); do
    corpus="$root/corpus-$target"
    [ -d "$corpus" ] || corpus="$top/fuzz/corpus/$target"
    rm -f "$build/$target".profraw
    LLVM_PROFILE_FILE="$build/$target.profraw" "$build/fuzz/$target" "$corpus" -runs=0 >/dev/null 2>&1
    "$profdata" merge -sparse "$build/$target.profraw" -o "$build/$target.profdata"
    for parser in ${parsers[$target]}; do
        file=${parser%%:*}
        functions=.; [ "$parser" = "$file" ] || functions=${parser#*:}
        "$cov" report -show-functions "$build/fuzz/$target" -instr-profile="$build/$target.profdata" "$top/$file" |
            awk -v p="$parser" -v t="$target" -v re="$functions" '
                NF == 10 && $1 ~ re && $5 ~ /^[0-9]+$/ { lines += $5; missed += $6 }
                END { printf "%-44s %-26s lines %6.2f%%\n", p, t, lines ? 100 * (lines - missed) / lines : 0 }'
    done
done
