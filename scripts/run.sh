#!/usr/bin/env bash
# Builds the board program and starts it on the simulated board, in
# build/sim-run, with config/sim.conf or the settings file given. The bundled
# MP simulator runs beside it on loopback (MPSIM=0: without it), registers the
# board and keeps it alive; its decoded messages ("board -> ...", "MP -> ...")
# appear among the board's output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cfg=$(realpath "${1:-config/sim.conf}")
cmake -S . -B build >/dev/null
cmake --build build -j"${JOBS:-$(nproc)}" --target e1board
mkdir -p build/sim-run
if [ "${MPSIM:-1}" != 0 ]; then
  (cd tools/mpsim && exec python3 -m mpsim mp --config "$cfg" --no-stdin) &
  mpsim_pid=$!
  trap 'kill "$mpsim_pid" 2>/dev/null || true' EXIT
fi
cd build/sim-run
# The board's System V queues live in an IPC namespace of their own where the
# system allows it, so a PC run leaves none behind on the host.
wrap=()
if unshare -i true 2>/dev/null; then wrap=(unshare -i); fi
"${wrap[@]}" ../e1board --sim --config "$cfg"
