#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The docs' example tag map, as a user copies it: the first yaml block of the "Tag maps" section of
# docs/tag-maps.md, checked by krelt --tags FILE check, which must read it without a mistake and print
# the line the page shows under "$ build/krelt --tags plant.yaml check"; and the map the page's
# example saves as plant.yaml (its here-document) is that same block.
#   readme_tag_map_test.sh PAGE KRELT
set -uo pipefail
page=$1 krelt=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

sed -n '/^## Tag maps/,/^## /p' "$page" | sed -n '/^```yaml$/,/^```$/p' | sed '1d;$d' >"$scratch/plant.yaml"
if [[ ! -s $scratch/plant.yaml ]]; then
    echo "FAIL: no yaml block in the Tag maps section of $page"
    exit 1
fi
sed -n "/^\\\$ cat > plant.yaml <<'EOF'\$/,/^EOF\$/p" "$page" | sed '1d;$d' >"$scratch/saved.yaml"
if ! cmp -s "$scratch/plant.yaml" "$scratch/saved.yaml"; then
    echo "FAIL: the map the example saves as plant.yaml is not the page's yaml block:"
    diff "$scratch/plant.yaml" "$scratch/saved.yaml"
    exit 1
fi
out=$("$krelt" --tags "$scratch/plant.yaml" check 2>&1)
status=$?
expected=$(sed -n '/^\$ build\/krelt --tags plant.yaml check$/{n;p;q}' "$page")
if [[ -z $expected ]]; then
    echo "FAIL: $page shows no output of krelt --tags plant.yaml check"
    exit 1
fi
if [[ $status -ne 0 || $out != "$expected" ]]; then
    echo "FAIL: krelt --tags (the page's example) check: exit $status"
    echo "$out"
    exit 1
fi
echo "the page's tag map reads: $out"
