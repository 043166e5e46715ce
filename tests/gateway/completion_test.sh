#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# bash completion of krelt-gateway, as bash runs it when Tab is pressed:
#   completion_test.sh COMPLETION_FILE PROGRAM NAME
# loads the completion file, checks that it completes NAME (the installed program's name), that
# the options it offers are the long options PROGRAM --help lists, and that the options taking a
# file complete file names.
set -uo pipefail
completion=$1 program=$2 name=$3
failures=0

# shellcheck source=/dev/null
source "$completion"
if ! complete -p "$name" 2>/dev/null | grep -q -- "-F _krelt_gateway $name\$"; then
    echo "FAIL: $completion does not complete $name"
    failures=$((failures + 1))
fi

offered() {  # WORDS...: what is offered for the last word, sorted, one space apart
    COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMPREPLY=()
    _krelt_gateway
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/plant.yaml" "$scratch/plan.txt"

help_options=$("$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u | tr '\n' ' ' | sed 's/ $//')
check() {  # WHAT EXPECTED GOT
    if [[ $2 != "$3" ]]; then
        echo "FAIL: $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}
check "every option of --help" "$help_options" "$(offered "$name" "--")"
check "--st completes" "--stats-file" "$(offered "$name" "--st")"
check "--config takes a file" "$scratch/plan.txt $scratch/plant.yaml" "$(offered "$name" "--config" "$scratch/pla")"
check "-c takes a file" "$scratch/plant.yaml" "$(offered "$name" "-c" "$scratch/plant.")"
check "--capture takes a file" "$scratch/plan.txt" "$(offered "$name" "--capture" "$scratch/plan.")"
check "--capture-size offers nothing" "" "$(offered "$name" "--capture-size" "")"
check "--stats-file takes a file" "$scratch/plan.txt" "$(offered "$name" "--stats-file" "$scratch/plan.")"

((failures == 0)) && echo "all cases pass" || exit 1
