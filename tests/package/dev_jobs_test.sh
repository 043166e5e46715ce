#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# scripts/dev.sh build with JOBS=N builds with N jobs, without it with one a core, and refuses a
# JOBS that is no count. Run with stand-ins for dpkg-query (every package installed) and cmake
# (records its arguments), so nothing is installed or built.
set -euo pipefail
dev_sh=$1
shims=$(mktemp -d)
trap 'rm -rf "$shims"' EXIT
cat >"$shims/dpkg-query" <<'SHIM'
#!/bin/sh
printf 'install ok installed'
SHIM
cat >"$shims/cmake" <<'SHIM'
#!/bin/sh
echo "cmake $*" >>"$CMAKE_CALLS"
SHIM
chmod +x "$shims/dpkg-query" "$shims/cmake"
export CMAKE_CALLS=$shims/calls
failed=0

build_jobs() {  # JOBS value or "unset": the -j of the build command
    : >"$CMAKE_CALLS"
    if [ "$1" = unset ]; then
        env -u JOBS PATH="$shims:$PATH" bash "$dev_sh" build >/dev/null
    else
        JOBS=$1 PATH="$shims:$PATH" bash "$dev_sh" build >/dev/null
    fi
    grep -o -- '--build build -j[0-9]*' "$CMAKE_CALLS" | sed 's/.*-j//'
}

expect() {  # what got want
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: got '$2', want '$3'"
        failed=1
    fi
}

expect "JOBS=3" "$(build_jobs 3)" 3
expect "no JOBS" "$(build_jobs unset)" "$(nproc)"
for bad in 0 -1 two 2x; do
    set +e
    err=$(JOBS=$bad PATH="$shims:$PATH" bash "$dev_sh" build 2>&1 >/dev/null)
    code=$?
    set -e
    expect "JOBS=$bad exit" "$code" 2
    expect "JOBS=$bad message" "$err" "scripts/dev.sh: JOBS=$bad: wants a whole number above 0"
done
[ "$failed" = 0 ] && echo "dev.sh JOBS: ok"
exit "$failed"
