#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Set-up and everyday commands of the project, from a fresh Debian 12 machine:
#   scripts/dev.sh demo    install what is missing, build, run the demo against the simulator
#   scripts/dev.sh test    install what is missing, build from nothing and run every test, on Qt 5
#                          and on Qt 6, then the sanitizer build of the suite (Qt 5) and the fuzzing (the
#                          codec's libFuzzer targets, then the dissector on mutated captures)
#   scripts/dev.sh build   install what is missing and build into build/ (Qt 5)
# JOBS=N runs N jobs at once in the builds and the suites (default: one a core), as on a machine
# others build on too: JOBS=4 scripts/dev.sh test
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "scripts/dev.sh: JOBS=$jobs: wants a whole number above 0" >&2
    exit 2
fi
export JOBS=$jobs  # fuzz/run.sh builds with as many

# libyaml-cpp-dev: the tag map reader (tags/); libpcap-dev: the captures of --capture;
# libpaho-mqtt-dev (with libssl-dev, which its CMake package names): krelt-gateway's MQTT client;
# prometheus-cpp-dev: its metrics endpoint; libprotobuf-dev and protobuf-compiler: its Sparkplug B payloads.
build_packages=(build-essential cmake pkg-config qtbase5-dev libqt5serialport5-dev socat libyaml-cpp-dev libpcap-dev
                libpaho-mqtt-dev libssl-dev prometheus-cpp-dev libprotobuf-dev protobuf-compiler)
# Qt 6 for the second build of the suite; dpkg-dev's dpkg-shlibdeps for the Debian packages' Depends;
# lintian for the packages; tmux for the test of krelt's watch view in a real terminal; tshark reads
# the captures with the dissector (its install asks whether others may capture: answered by noninteractive);
# mosquitto and its clients: the broker and the subscribers of the gateway's tests; openssl makes the
# certificates of its TLS test; systemd brings systemd-analyze, which reviews the gateway unit's hardening;
# strace counts the system calls of the latency benchmark's exchanges; prometheus (with promtool)
# scrapes the gateway's metrics in its test.
check_packages=(qt6-base-dev qt6-serialport-dev dpkg-dev lintian clang libclang-rt-14-dev tmux tshark
                mosquitto mosquitto-clients openssl systemd strace prometheus)

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure() {  # DIR [cmake options...]
    local dir=$1; shift
    cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

configure_and_build() {  # DIR [cmake options...]
    configure "$@"
    cmake --build "$1" -j"$jobs"
}

run_suite() {  # DIR
    (cd "$1" && ctest --output-on-failure -j"$jobs" --timeout 600)
}

case "${1:-}" in
demo)
    # mosquitto and its clients: the demo's broker, and the subscriber that shows the gateway's values.
    install_packages "${build_packages[@]}" mosquitto mosquitto-clients
    configure build
    # The demo needs the plug-in, the simulator, the command-line host and the gateway only.
    cmake --build build -j"$jobs" --target krelt_ascii krelt-sim krelt krelt-gateway
    exec "$top/scripts/demo.sh" build
    ;;
build)
    install_packages "${build_packages[@]}"
    configure_and_build build
    ;;
test)
    install_packages "${build_packages[@]}" "${check_packages[@]}"
    # Node.js and npm run the Sparkplug B peer of the gateway's tests (its packages come with npm ci);
    # Debian's when the machine has none of its own.
    command -v npm >/dev/null || install_packages nodejs npm
    for major in 5 6; do
        echo "== Qt $major: build and test, with the install and package checks (build-ci-qt$major)"
        rm -rf "build-ci-qt$major"
        # The benchmarks are built once, on Qt 5; they are run by hand, not by the suite.
        bench=ON; [ "$major" = 5 ] || bench=OFF
        configure_and_build "build-ci-qt$major" -DKRELT_QT_MAJOR="$major" -DKRELT_BENCH="$bench"
        run_suite "build-ci-qt$major"
    done
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and test, Qt 5 (build-asan)"
    rm -rf build-asan
    configure_and_build build-asan -DKRELT_QT_MAJOR=5 -DKRELT_SANITIZE=ON -DKRELT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
    LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_suite build-asan
    echo "== fuzz targets"
    FUZZ_BUILD_DIR="$top/build-fuzz" "$top/fuzz/run.sh" "${KRELT_FUZZ_SECONDS:-110}"
    echo "== all checks passed"
    ;;
*)
    echo "usage: scripts/dev.sh demo|test|build" >&2
    exit 2
    ;;
esac
