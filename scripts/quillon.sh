#!/usr/bin/env bash
# Sets up a Debian 12 machine for Quillon, builds it, and runs the program or the test suite.
#
#   scripts/quillon.sh run [tessel arguments...]   install what is missing, build, run build/tessel
#   scripts/quillon.sh test                         install what is missing, build, run every test
#   scripts/quillon.sh build                        install what is missing, build build/ only
#   scripts/quillon.sh deb                          install what is missing, make the Debian package
#                                                   build/quillon_<version>_amd64.deb
#
# Installing needs root (or sudo); a second run installs nothing and rebuilds only what changed.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$PWD

# Everything the build, the tests, the benchmarks and the package need from Debian's packages.
PACKAGES=(
    build-essential cmake ninja-build git
    qt6-base-dev libgl-dev
    googletest libgtest-dev
    tinyproxy haproxy microsocks dante-server openssl desktop-file-utils
    libglib2.0-bin gsettings-desktop-schemas libkf5config-bin dbus-daemon dbus-bin
    clang libclang-rt-14-dev
    xvfb trayer xdotool
    dpkg-dev file lintian
)

install_missing() {
    local missing=() package
    for package in "${PACKAGES[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    ((${#missing[@]} == 0)) && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Run as root to install: ${missing[*]}" >&2; exit 1; }
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs() { nproc 2>/dev/null || echo 2; }

# configure <dir> [cmake arguments...]
configure() {
    local dir=$1
    shift
    cmake -S "$ROOT" -B "$ROOT/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build_main() {
    configure build "-DQUILLON_EXTRA_TEST_DIRS=${1:-}"
    cmake --build "$ROOT/build" -j "$(jobs)"
}

# The sanitizer builds: ASan+UBSan runs the core tests, TSan the tests that start threads. Their
# tests run from build/'s CTest, under the names asan.* and tsan.*.
build_sanitizers() {
    configure build-asan -DQUILLON_SANITIZE=address -DQUILLON_TEST_PREFIX=asan. -DQUILLON_TEST_LABELS=core \
        -DQUILLON_BUILD_INSTALLER=OFF -DQUILLON_BUILD_BENCH=OFF
    cmake --build "$ROOT/build-asan" -j "$(jobs)"
    configure build-tsan -DQUILLON_SANITIZE=thread -DQUILLON_TEST_PREFIX=tsan. -DQUILLON_TEST_LABELS=threads \
        -DQUILLON_BUILD_INSTALLER=OFF -DQUILLON_BUILD_BENCH=OFF
    cmake --build "$ROOT/build-tsan" -j "$(jobs)"
}

# The fuzz build: the libFuzzer programs of tests/fuzz, built with clang. Its tests run each
# program briefly (tests/fuzz/run_fuzzer.sh) from build/'s CTest, under the names fuzz.*;
# scripts/fuzz.sh runs one for longer.
build_fuzz() {
    configure build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DQUILLON_FUZZ=ON -DQUILLON_TEST_PREFIX=fuzz.
    cmake --build "$ROOT/build-fuzz" -j "$(jobs)"
}

command=${1:-}
shift || true
case "$command" in
    run)
        install_missing
        build_main
        exec "$ROOT/build/tessel" "$@"
        ;;
    build)
        install_missing
        build_main
        ;;
    deb)
        install_missing
        configure build
        cmake --build "$ROOT/build" --target deb -j "$(jobs)"
        ls "$ROOT"/build/quillon_*_amd64.deb
        ;;
    test)
        install_missing
        extra="$ROOT/build-asan;$ROOT/build-tsan"
        if command -v clang++ >/dev/null; then
            extra+=";$ROOT/build-fuzz"
        fi
        build_main "$extra"
        build_sanitizers
        if command -v clang++ >/dev/null; then
            build_fuzz
        fi
        cd "$ROOT/build"
        exec ctest --output-on-failure -j 4
        ;;
    *)
        echo "usage: scripts/quillon.sh run|test|build|deb" >&2
        exit 2
        ;;
esac
