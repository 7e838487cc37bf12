#!/usr/bin/env bash
# Builds the board program and prints its reported figures (not timed
# tests): idle CPU and context switches by thread for both identities
# registered with the MP simulator, reliable messages per second on loopback
# without and with 20 % loss, the round trip of one reliable message, and
# resident memory. --short (or BENCH_SHORT=1) is the quick run of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}" --target e1board pt_echo pri_peer
E1_BUILD_DIR=$(realpath "$BUILD_DIR") exec python3 scripts/bench.py "$@"
