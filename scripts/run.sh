#!/usr/bin/env bash
# Builds the board program and starts it on the simulated board, in
# build/sim-run, with config/sim.conf (the PRI board) or the settings file
# given (config/sim-r2.conf: the R2 board). The bundled MP simulator runs
# beside it on loopback (MPSIM=0: without it), registers the board, sends it
# its settings (an R2 board also its trunk configuration) and keeps it alive;
# its decoded messages ("board -> ...", "MP -> ...") appear among the board's
# output. BUILD_DIR (default build) is the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cfg=$(realpath "${1:-config/sim.conf}")
build=${BUILD_DIR:-build}
# Configured once; a reconfigure would stamp and relink the program each run.
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target e1board
mkdir -p "$build/sim-run"
# A relative fs_root lies in build/sim-run; the board's files need it there.
root=$(sed -n 's/^[[:space:]]*fs_root[[:space:]]*=[[:space:]]*\([^#[:space:]]*\).*/\1/p' "$cfg" | tail -1)
case $root in /* | "") ;; *) mkdir -p "$build/sim-run/$root" ;; esac
if [ "${MPSIM:-1}" != 0 ]; then
  (cd tools/mpsim && exec python3 -m mpsim mp --config "$cfg" --no-stdin) &
  mpsim_pid=$!
  trap 'kill "$mpsim_pid" 2>/dev/null || true' EXIT
fi
cd "$build/sim-run"
# The board's System V queues live in an IPC namespace of their own where the
# system allows it, so a PC run leaves none behind on the host.
wrap=()
if unshare -i true 2>/dev/null; then wrap=(unshare -i); fi
"${wrap[@]}" ../e1board --sim --config "$cfg"
