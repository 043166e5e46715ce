#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bash completion of krelt, as bash runs it when Tab is pressed:
#   completion_test.sh COMPLETION_FILE PROGRAM NAME
# loads the completion file, checks that it completes the command NAME (the installed program's
# name), then for each case sets the line up to the cursor and compares what the completion offers
# with the words worked out by hand. Its options must be the ones PROGRAM --help lists.
set -uo pipefail
completion=$1 program=$2 name=$3
failures=0

# shellcheck source=/dev/null
source "$completion"
if ! complete -p "$name" 2>/dev/null | grep -q -- "-F _krelt $name\$"; then
    echo "FAIL: $completion does not complete $name"
    failures=$((failures + 1))
fi

offered() {  # LINE: the words offered with the cursor at the end of LINE, sorted, one space apart
    COMP_LINE=$1 COMP_POINT=${#1} COMPREPLY=()
    _krelt
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/libkrelt_ascii.so" "$scratch/values.txt" "$scratch/plant.yaml"

cases=(
    "$name --for|--format"
    "$name --format |csv json table"
    "$name --format j|json"
    "$name --parity |even mark none odd space"
    "$name --data-bits |5 6 7 8"
    "$name --stop-bits |1 1.5 2"
    "$name --tcp 127.0.0.1:5020 |mix read scan watch write"
    "$name --tcp 127.0.0.1:5020 --station 3 re|read"
    "$name --offline read R100 4 |then"
    "$name --offline write R100 7 then |mix read scan watch write"
    "$name --offline watch |mix"
    "$name --offline scan |"
    "$name --timeout |"
    "$name --plugin $scratch/lib|$scratch/libkrelt_ascii.so"
    "$name --offline write --from $scratch/val|$scratch/values.txt"
    "$name --tags $scratch/plant.yaml |check export-dissector plan read watch write"
    "$name --tags $scratch/plant.yaml read boiler/level |"
    "$name --tags $scratch/pl|$scratch/plant.yaml"
    "$name --tcp 127.0.0.1:5020 read R103 --type f|float32 float64"
    "$name --offline read R103 --type float32 --word-order |high-first low-first"
    "$name --offline read R300 --type string --byte-order l|low-first"
)
for entry in "${cases[@]}"; do
    line=${entry%|*} expected=${entry##*|}
    got=$(offered "$line")
    if [[ $got != "$expected" ]]; then
        echo "FAIL: \"$line\" offers \"$got\", expected \"$expected\""
        failures=$((failures + 1))
    fi
done

# Every option of --help, and no other.
help_options=$("$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u | tr '\n' ' ' | sed 's/ $//')
got=$(offered "$name --")
if [[ $got != "$help_options" ]]; then
    echo "FAIL: \"$name --\" offers"
    echo "  $got"
    echo "where $program --help lists"
    echo "  $help_options"
    failures=$((failures + 1))
fi

echo "$(( ${#cases[@]} + 2 - failures )) passed, $failures failed"
[[ $failures -eq 0 ]]
