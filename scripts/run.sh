#!/usr/bin/env bash
# Builds the board program and starts it on the simulated board.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target e1board
exec ./build/e1board --sim --config "${1:-config/e1board.conf}"
