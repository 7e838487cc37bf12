#!/usr/bin/env bash
# One phase of CI; .ci/run runs them all. Each builds in a directory of its
# own and exits non-zero on any failure.
#   gcc    gcc build (warnings as errors), every test (scripts/test.sh), the
#          short benchmark, then each unit test program whole in one process
#   clang  clang build (warnings as errors), unit and layering tests
#   asan   AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   tsan   ThreadSanitizer build (clang): unit tests, then the transport,
#          MP-link, R2 trunk, relay, register and monitor, PRI layer-3, PRI call,
#          PRI mailbox and PRI loss-under-load system tests
#   fuzz   every fuzz target for FUZZ_SECONDS (default 30)
#   armhf  cross-build for the board's 32-bit ARM, unit tests under qemu-user,
#          then each unit test program whole in one process
set -euo pipefail
cd "$(dirname "$0")/.."
phase=${1:?usage: scripts/ci.sh gcc|clang|asan|tsan|fuzz|armhf}
jobs=${JOBS:-$(nproc)}
root=$PWD

# Each unit test program of build directory $1 run whole, in one process (so
# one case's leftovers cannot hide behind ctest's process per case), with an
# emulator when given.
whole_programs() {
    local dir=$1
    shift
    local failed=0
    for t in "$dir"/tests/test_*; do
        [ -x "$t" ] || continue
        if sh tests/isolated.sh "$@" "$t" --gtest_brief=1 ${WHOLE_FILTER:+--gtest_filter=$WHOLE_FILTER} \
            >"$t.whole.log" 2>&1; then
            echo "whole $(basename "$t"): $(grep -h 'PASSED' "$t.whole.log" | tail -1)"
        else
            echo "whole $(basename "$t"): FAILED, see $t.whole.log"
            tail -30 "$t.whole.log"
            failed=1
        fi
    done
    return $failed
}

case $phase in
gcc)
    BUILD_DIR=build JOBS=$jobs bash scripts/test.sh
    BUILD_DIR=build JOBS=$jobs bash scripts/bench.sh --short
    whole_programs build
    ;;
clang)
    CC=clang CXX=clang++ cmake -S . -B build-clang -DE1_WERROR=ON >/dev/null
    cmake --build build-clang -j"$jobs"
    ctest --test-dir build-clang --output-on-failure -j"$jobs" -L 'unit|layering'
    ;;
asan)
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    BUILD_DIR=build-asan CMAKE_ARGS="-DE1_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug" JOBS=$jobs bash scripts/test.sh
    ;;
tsan)
    export TSAN_OPTIONS="suppressions=$root/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
    CC=clang CXX=clang++ cmake -S . -B build-tsan -DE1_WERROR=ON -DE1_TSAN=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
    cmake --build build-tsan -j"$jobs"
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 -L 'unit|layering'
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 \
        -R '^system\.(transport_test|mpsim_transport_test|mplink_loopback_test|mplink_netns_test|r2_trunk_core_test|r2_relay_test|r2_register_test|r2_monitor_test|pri_layer3_user_test|pri_layer3_network_test|pri_calls_user_test|pri_calls_network_test|pri_mailbox_user_test|pri_loss_load_user_test)$'
    ;;
fuzz)
    JOBS=$jobs bash scripts/fuzz.sh "${FUZZ_SECONDS:-30}"
    ;;
armhf)
    # What qemu-user does not emulate: SIOCGARP (the kernel ARP cache
    # lookup) comes back without the hardware address under qemu-arm 7.2, and
    # a death test's child re-executes the test program, which only a host
    # with qemu registered for ARM programs (binfmt_misc) can run.
    qemu_skip='^NetnsTest\.LooksUpTheKernelArpCache$|^[A-Za-z0-9_]*DeathTest\.'
    cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake -DE1_GTEST_SOURCE=/usr/src/googletest \
        -DE1_WERROR=ON >/dev/null
    cmake --build build-armhf -j"$jobs"
    ctest --test-dir build-armhf --output-on-failure -j"$jobs" --timeout 900 -L 'unit|layering' -E "$qemu_skip"
    WHOLE_FILTER=-NetnsTest.LooksUpTheKernelArpCache:*DeathTest.* whole_programs build-armhf qemu-arm -L /usr/arm-linux-gnueabihf
    ;;
*)
    echo "unknown phase $phase" >&2
    exit 2
    ;;
esac
