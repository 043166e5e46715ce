#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The demo: starts krelt-sim, a simulated PLC, on a free loopback port and
# drives it with krelt, the command-line host of the driver plug-in.
#   scripts/demo.sh BUILD_DIR      (scripts/dev.sh demo builds into build/ and runs this)
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: scripts/demo.sh BUILD_DIR" >&2
    exit 2
fi
shown_build=${1%/}
build=$(cd "$shown_build" && pwd)
krelt="$build/krelt"
sim="$build/tools/sim/krelt-sim"
for needed in "$krelt" "$sim" "$build/libkrelt_ascii.so"; do
    if [ ! -f "$needed" ]; then
        echo "missing $needed: build first (scripts/dev.sh build)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
sim_pid=""
stop_sim() {
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid"
        wait "$sim_pid" 2>/dev/null || true
    fi
    sim_pid=""
}
trap 'stop_sim; rm -rf "$work"' EXIT

step() { printf '\n== %s\n' "$*"; }
# Shows the command as it can be typed from the repository, then runs it.
run_krelt() {
    printf '$ %s/krelt %s\n' "$shown_build" "$*"
    "$krelt" "$@" 2>&1
}

# Registers the simulated PLC holds from the start.
cat > "$work/plant.txt" <<'PLANT'
# station address values...
1 R200 1500 -20
1 X0 1 0 1 1
PLANT

# Writes a commissioning engineer keeps in a file: the same format as krelt-sim --load.
cat > "$work/setpoints.txt" <<'SETPOINTS'
# station address values...
1 R300 100 250 -5
3 Y0 1 1 0
SETPOINTS

# A tag map: station 2, a boiler, with values that live in the simulator (sim:). krelt-sim takes the
# stations and values from it, and serves them on its own --tcp port (the 1 below is a stand-in);
# krelt gets a copy with that port.
cat > "$work/tags-sim.yaml" <<'TAGS'
groups:
  fast: 250
  slow: 2000
links:
  - name: line1
    tcp: 127.0.0.1:1
    stations:
      - station: 2
        name: boiler
        tags:
          - {name: temperature, address: DRC200, type: float32, unit: "°C", group: fast, sim: {ramp: {from: 20, to: 80, period_ms: 6000}}}
          - {name: level, address: R100, type: int16, scale: 0.1, offset: -5, unit: "%", sim: 45.2}
          - {name: runtime, address: R110, type: uint32, word_order: high-first, group: slow, sim: {counter: {step: 1, period_ms: 1000}}}
          - {name: burner_on, address: Y5, type: bool, access: read-write}
          - {name: alarm, address: R120.3, type: bool, sim: true}
          - {name: recipe, address: R300, type: string, length: 8, sim: "Mash-01"}
          - {name: setpoint, address: D10, type: bcd16, access: read-write, sim: 1234}
TAGS

step "Starting krelt-sim: a simulated PLC, stations 1 and 3, and station 2 of a tag map, on a free loopback port"
"$sim" --tcp 127.0.0.1:0 --stations 1,3 --load "$work/plant.txt" --tags "$work/tags-sim.yaml" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
peer=""
for _ in $(seq 1 300); do
    peer=$(sed -n 's/^listening on //p' "$work/sim.out" | head -n 1)
    [ -n "$peer" ] && break
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        echo "krelt-sim did not start:" >&2
        cat "$work/sim.err" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$peer" ]; then
    echo "krelt-sim gave no address within 30 s" >&2
    exit 1
fi
echo "krelt-sim listens on $peer, stations 1 and 3 (station 1 holds R200 = 1500, R201 = -20 and X0..X3 = 1 0 1 1 from the start)"

step "Write two 16-bit registers, R100 and R101 (hexadecimal and decimal values)"
run_krelt --tcp "$peer" write R100 0x1234 42

step "Read them back: address, hexadecimal, decimal"
run_krelt --tcp "$peer" read R100 2

step "Write bits: three outputs from Y0, then Y5 alone"
run_krelt --tcp "$peer" write Y0 1 0 1
run_krelt --tcp "$peer" write Y5 1

step "Read the eight outputs Y0..Y7 back, one line per bit"
run_krelt --tcp "$peer" read Y0 8

step "A mixed read: registers, bits and the preloaded registers in one exchange"
run_krelt --tcp "$peer" mix R100:2 Y0:6 R200:2 X0:4

step "The same read as JSON, for scripts"
run_krelt --tcp "$peer" --json read R100 2

step "Polling: five reads 100 ms apart, then a summary"
run_krelt --tcp "$peer" --repeat 5 --interval 100 read R200 2

step "Which stations answer? A scan of stations 0 to 15, on one driver"
run_krelt --tcp "$peer" scan --stations 0-15

step "A poll as CSV, for a spreadsheet: a column per point (the summary goes to standard error)"
run_krelt --tcp "$peer" --repeat 3 --interval 100 --format csv read R200 2

step "Writes from a file, each read back and compared (--verify)"
sed 's/^/    /' "$work/setpoints.txt"
run_krelt --tcp "$peer" write --from "$work/setpoints.txt" --verify

step "A poll with no --repeat runs until Ctrl-C; interrupted after a second, it still prints its summary"
printf '$ %s/krelt %s\n' "$shown_build" "--tcp $peer --interval 250 read R300 3   (then Ctrl-C)"
"$krelt" --tcp "$peer" --interval 250 read R300 3 2>&1 &
poll_pid=$!
sleep 1.1
kill -INT "$poll_pid"
status=0
wait "$poll_pid" || status=$?
echo "(krelt exited with code $status)"

step "A timeout: station 7 is not served, so it never answers (200 ms reply timeout)"
status=0
run_krelt --tcp "$peer" --station 7 --timeout 200 read R100 2 || status=$?
echo "(krelt exited with code $status: a request that fails ends with a non-zero exit code)"

step "The driver's wire trace (--trace): each frame sent and received, one line per attempt"
status=0
run_krelt --tcp "$peer" --trace --station 7 --timeout 100 --retries 1 read R100 || status=$?
run_krelt --tcp "$peer" --trace read R100

sed "s/127.0.0.1:1\$/$peer/" "$work/tags-sim.yaml" >"$work/tags.yaml"
step "A tag map: named, typed values (the simulator serves station 2 of it, with living values)"
sed 's/^/    /' "$work/tags.yaml"
run_krelt --tags "$work/tags.yaml" check
run_krelt --tags "$work/tags.yaml" plan

step "Read every tag of the map by name: engineering values with their units"
run_krelt --tags "$work/tags.yaml" read

step "Write by tag name, checked against the type and range before anything is sent, and read back"
run_krelt --tags "$work/tags.yaml" write boiler/setpoint=1500 boiler/burner_on=true --verify
status=0
run_krelt --tags "$work/tags.yaml" write boiler/setpoint=12345 || status=$?
echo "(krelt exited with code $status: nothing was sent)"

step "Watch two tags: the temperature ramps, the runtime counts (a line per cycle when not on a terminal)"
run_krelt --tags "$work/tags.yaml" watch boiler/temperature boiler/runtime --interval 500 --repeat 5

step "Two tags as JSON, one object per tag, for scripts"
run_krelt --tags "$work/tags.yaml" read boiler/temperature boiler/level --json

step "Without a tag map: --type reads the points as values of a type"
run_krelt --tcp "$peer" --station 2 read DRC200 --type float32
run_krelt --tcp "$peer" write R103 --type float32 21.5
run_krelt --tcp "$peer" read R103 2
run_krelt --tcp "$peer" read R103 2 --type float32

step "Stopping krelt-sim"
stop_sim
echo "stopped."

printf '\nNext: "scripts/dev.sh test" runs the tests; "%s/krelt --help" lists what krelt can do.\n' "$shown_build"
