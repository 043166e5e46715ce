#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fuzzes the Wireshark dissector tools/wireshark/krelt_ascii.lua with mutated captures, in rounds
# until SECONDS (default 30) have passed:
#   fuzz/dissector.sh [SECONDS]
# Each round writes a capture of the tools' format and a TCP capture (fuzz/mutate_captures.pl, a
# new seed each round) and reads both with the real tshark in two passes, without bit32 as in the
# Lua 5.4 of newer Wireshark. It fails on a Lua error, a packet with no Info text, a crash, or a
# read taking more than 120 s; the failing capture is kept in $FUZZ_BUILD_DIR/artifacts (default
# build-fuzz), the seed printed.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
budget=${1:-30}
build=${FUZZ_BUILD_DIR:-build-fuzz}
case "$build" in /*) ;; *) build="$top/$build" ;; esac
packets=${KRELT_DISSECTOR_FUZZ_PACKETS:-3000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"

end=$(( $(date +%s) + budget ))
round=0
read_packets=0
while [ "$(date +%s)" -lt "$end" ] || [ "$round" -eq 0 ]; do
    seed=$(( $(date +%s) * 1000 + round ))
    perl "$top/fuzz/mutate_captures.pl" "$seed" "$packets" "$work"
    for capture in user0 tcp; do
        out="$work/$capture.txt"
        status=0
        timeout 120 tshark -X "lua_script:$top/tests/capture/without_bit32.lua" \
            -X "lua_script:$top/tools/wireshark/krelt_ascii.lua" -2 -r "$work/$capture.pcap" \
            -Y "krelt || tcp.len > 0" -T fields -E separator=/t -e frame.number -e _ws.col.Info \
            -e _ws.expert.message >"$out" 2>"$work/err.txt" || status=$?
        why=""
        if [ "$status" -ne 0 ]; then
            why="tshark exit $status (124: more than 120 s)"
        elif grep -q "Lua Error" "$out"; then
            why="a Lua error: $(grep -m1 -o 'Lua Error[^	]*' "$out")"
        elif grep -v '^Running as user' "$work/err.txt" | grep -q .; then
            why="tshark complained: $(grep -v '^Running as user' "$work/err.txt" | head -n 3)"
        elif awk -F '\t' '$2 == "" { bad = 1 } END { exit !bad }' "$out"; then
            why="a packet with no Info: frame $(awk -F '\t' '$2 == "" { print $1; exit }' "$out")"
        fi
        if [ -n "$why" ]; then
            kept="$build/artifacts/dissector-$capture-$seed.pcap"
            cp "$work/$capture.pcap" "$kept"
            echo "== dissector fuzzing failed, seed $seed, $capture capture: $why" >&2
            echo "   kept as $kept" >&2
            exit 1
        fi
        read_packets=$(( read_packets + $(wc -l <"$out") ))
    done
    round=$(( round + 1 ))
done
echo "== dissector: $round rounds, $read_packets packets read, no Lua error, every packet with Info"
