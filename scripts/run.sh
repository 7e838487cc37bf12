#!/usr/bin/env bash
# Builds the board program and starts it on the simulated board, in
# build/sim-run, with config/sim.conf or the settings file given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cfg=$(realpath "${1:-config/sim.conf}")
cmake -S . -B build >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target e1board
mkdir -p build/sim-run
cd build/sim-run
exec ../e1board --sim --config "$cfg"
