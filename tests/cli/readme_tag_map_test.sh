#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's example tag map, as a user copies it: the first yaml block of its "Tag maps" section,
# checked by krelt --tags FILE check, which must read it without a mistake and print the line the
# README shows under "$ krelt --tags plant.yaml check".
#   readme_tag_map_test.sh README KRELT
set -uo pipefail
readme=$1 krelt=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

sed -n '/^## Tag maps/,/^## /p' "$readme" | sed -n '/^```yaml$/,/^```$/p' | sed '1d;$d' >"$scratch/plant.yaml"
if [[ ! -s $scratch/plant.yaml ]]; then
    echo "FAIL: no yaml block in the Tag maps section of $readme"
    exit 1
fi
out=$("$krelt" --tags "$scratch/plant.yaml" check 2>&1)
status=$?
expected=$(sed -n '/^    \$ krelt --tags plant.yaml check$/{n;s/^    //;p;q}' "$readme")
if [[ -z $expected ]]; then
    echo "FAIL: $readme shows no output of krelt --tags plant.yaml check"
    exit 1
fi
if [[ $status -ne 0 || $out != "$expected" ]]; then
    echo "FAIL: krelt --tags README-example check: exit $status"
    echo "$out"
    exit 1
fi
echo "the README's tag map reads: $out"
