#!/usr/bin/env bash
# The R2 board idle (a reported figure, not a timed test): the board on the
# simulated board with 30 configured circuits on a clean line, the MP
# simulator registered and polling, the exchange simulator on the line port.
# Prints the board's CPU as a share of one core and the wake-ups per second
# (voluntary context switches) of each of its threads.
#   BUILD_DIR (build), BENCH_SECONDS (10): the program and the measured time.
# scripts/bench.sh calls it beside the PRI figures.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
[ -x "$BUILD_DIR/e1board" ] || { echo "bench_r2_idle: $BUILD_DIR/e1board not built" >&2; exit 2; }
E1BOARD="$(cd "$BUILD_DIR" && pwd)/e1board" E1_SOURCE_DIR="$PWD" E1_BUILD_DIR="$BUILD_DIR" \
BENCH_SECONDS="${BENCH_SECONDS:-10}" PYTHONDONTWRITEBYTECODE=1 python3 - <<'EOF'
import os
import sys
import time

sys.path.insert(0, os.path.join(os.environ["E1_SOURCE_DIR"], "tests", "system"))
from e1sys import Board  # noqa: E402
from mplink_sys import MpProc  # noqa: E402
from r2_sys import ExProc  # noqa: E402

SECONDS = float(os.environ["BENCH_SECONDS"])


def threads(pid):
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ticks = int(f.read().split()[0])  # nanoseconds on a CPU
            vol = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        vol = int(line.split()[1])
            out[int(tid)] = (name, ticks, vol)
        except (FileNotFoundError, ProcessLookupError, IndexError):
            pass
    return out


with Board(settings={"sim.board_id": 0}) as b:
    ex = ExProc(b.settings["sim.line_socket"])
    mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config, keepalive=10)
    try:
        mp.expect(r"board -> STATUS_EVT\(0x00\)", timeout=30)
        mp.cmd("r2set ready 255 crc4 off side te")
        time.sleep(1.5)
        mark = mp.mark()
        for c in range(30):
            mp.cmd(f"trunk {c} type 2 signal dtmf")
        mp.expect(r"board -> LINE_ALARM_CLR_EVT\(0x21\)", timeout=10, start=mark)
        time.sleep(3)  # every circuit back in IDLE
        pid = b.proc.pid
        t0, a = time.monotonic(), threads(pid)
        time.sleep(SECONDS)
        t1, z = time.monotonic(), threads(pid)
        span = t1 - t0
        total = 0.0
        rows = []
        for tid, (name, ticks, vol) in sorted(z.items()):
            name0, ticks0, vol0 = a.get(tid, (name, 0, 0))
            cpu = (ticks - ticks0) / 1e9 / span * 100
            total += cpu
            rows.append((name, tid, cpu, (vol - vol0) / span))
        print(f"R2 board idle, 30 circuits configured, clean line, MP and exchange simulators, {span:.1f} s:")
        print(f"  CPU {total:.2f} % of one core, {sum(r[3] for r in rows):.0f} wake-ups/s")
        for name, tid, cpu, wake in rows:
            print(f"  {name:<16} {tid:>8}  CPU {cpu:5.2f} %  {wake:7.1f} wake-ups/s")
        assert b.proc.poll() is None, b.output[-2000:]
    finally:
        mp.close()
        ex.close()
EOF
