"""Reported figures of the board program (not timed tests): the idle cost of
both identities registered with the MP simulator, the reliable-message rate
of the transport on loopback with and without loss, the round trip of one
reliable message, and resident memory; then the PRI board with whole calls
(bench_pri.py). CPU is the process's own CPU time
from /proc over a window, so other load on the machine does not count.

    python3 scripts/bench.py [--short]     (scripts/bench.sh builds first)
"""
import argparse
import os
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("E1_BUILD_DIR", os.path.join(ROOT, "build"))
os.environ.setdefault("E1BOARD", os.path.join(BUILD, "e1board"))
os.environ.setdefault("E1_SOURCE_DIR", ROOT)
os.environ.setdefault("E1_BUILD_DIR", BUILD)
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))
sys.path.insert(0, os.path.join(ROOT, "tools", "mpsim"))

from e1sys import Board, can_unshare_ipc, own_loopback_pair, unique_ipc_offset  # noqa: E402
from mpsim import protocol as pr  # noqa: E402
from mpsim import transport as tp  # noqa: E402

CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


# ---------------------------------------------------------------- /proc

def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def threads(pid):
    """tid -> (name, context switches so far)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            sw = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        sw += int(line.split()[1])
            out[tid] = (name, sw)
        except OSError:
            pass
    return out


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


# ---------------------------------------------------------------- idle board

def idle(board_id, window_s, rtt_samples):
    with Board(settings={"sim.board_id": board_id, "sim.watchdog_ms": 5000}) as b:
        done = threading.Event()

        def drain():  # the board's output must not fill its pipe
            while not done.is_set():
                if b._read(0.2) is None:
                    return

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        keys = tp.Keys.from_file(b.config)
        board = (b.settings["net.board_addr"], tp.UDP_PORT)
        mp = pr.MpSim(local=(b.settings["net.mp_addr"], tp.UDP_PORT), board=board, keys=keys)
        mp.start()
        try:
            if mp.wait_registered(timeout=30) is None:
                raise SystemExit(f"board_id {board_id}: not registered")
            mp.keepalive_every(10)  # as the MP simulator's MP mode does
            time.sleep(2)  # start-up settles
            pid = b.proc.pid
            t0, c0, th0 = time.monotonic(), cpu_ticks(pid), threads(pid)
            time.sleep(window_s)
            t1, c1, th1 = time.monotonic(), cpu_ticks(pid), threads(pid)
            span = t1 - t0
            cpu = (c1 - c0) / CLK_TCK / span * 100.0
            per = {}
            for tid, (name, sw) in th1.items():
                before = th0.get(tid, (name, 0))[1]
                per.setdefault(name, 0.0)
                per[name] += (sw - before) / span
            rss = rss_kib(pid)
            # One reliable message at a time: the MP's send until the board's ACK,
            # and a keep-alive poll until the board's answer (through the main loop).
            acks, answers = [], []
            for _ in range(rtt_samples):
                acked = threading.Event()
                start = len(mp.received)
                s0 = time.monotonic()
                mp.t.send(pr.keep_alive(mp.port_id(0)), dest=mp.board, on_done=lambda r: acked.set())
                if acked.wait(2):
                    acks.append((time.monotonic() - s0) * 1000.0)
                if mp.wait_for(pr.EVT["KEEP_ALIVE_EVT"], 2, start) is not None:
                    answers.append((time.monotonic() - s0) * 1000.0)
                time.sleep(0.02)
        finally:
            mp.close()
            done.set()
            reader.join(2)  # before the board's output is closed
    return cpu, per, rss, acks, answers


# ---------------------------------------------------------------- transport rate

def numbered(n):
    return bytes([0, 0, 0, 0, 0, 2, 0x40, 0, 6, 0x7E, 4]) + n.to_bytes(4, "big")


def rate(count, loss):
    import tempfile
    import shutil
    tmp = tempfile.mkdtemp(prefix="e1bench-")
    board, mpa = own_loopback_pair()
    conf = os.path.join(tmp, "e1board.conf")
    with open(conf, "w") as f:
        f.write(f"net.board_addr = {board}\nnet.mp_addr = {mpa}\nipc_key_offset = {unique_ipc_offset()}\n")
    cmd = [os.path.join(BUILD, "tests", "system", "pt_echo"), "--config", conf, "--count", str(count),
           "--deadline", "600"]
    if can_unshare_ipc():
        cmd = ["unshare", "--ipc"] + cmd
    sim = tp.Transport(local_addr=mpa, board=(board, tp.UDP_PORT), keys=tp.Keys.from_file(conf),
                       rng_seed=1, max_fail=3 if loss else None)
    for imp in (sim.tx, sim.rx):
        imp.drop = loss
    proc = subprocess.Popen(cmd, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        while proc.stdout.readline().strip() != "READY":
            if proc.poll() is not None:
                raise SystemExit("pt_echo ended before it was ready")
        start = time.monotonic()
        sim.start()
        for n in range(count):
            sim.send(numbered(n))
        got, to_mp_at, from_mp_at = 0, None, None
        while (to_mp_at is None or from_mp_at is None) and time.monotonic() - start < 600:
            if to_mp_at is None:
                if sim.recv(timeout=0.05) is not None:
                    got += 1
                    if got == count:
                        to_mp_at = time.monotonic()
            else:
                time.sleep(0.01)
            if from_mp_at is None and sim.idle():
                from_mp_at = time.monotonic()
        proc.wait(timeout=60)
    finally:
        sim.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    to_mp = count / (to_mp_at - start) if to_mp_at else 0.0
    from_mp = count / (from_mp_at - start) if from_mp_at else 0.0
    return to_mp, from_mp


# ---------------------------------------------------------------- report

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--short", action="store_true", help="a quick run (CI)")
    a = ap.parse_args()
    short = a.short or os.environ.get("BENCH_SHORT") == "1"
    # One reliable packet in flight per destination: under loss each one
    # waits out its resends, so fewer messages make the lossy run.
    window, samples, count, lossy = (3, 30, 300, 60) if short else (20, 200, 2000, 400)
    print(f"e1board bench ({'short' if short else 'full'}): idle window {window} s, "
          f"{samples} round trips, {count} messages each way ({lossy} under loss)", flush=True)
    for board_id, name in ((1, "PRI"), (0, "R2")):
        cpu, per, rss, acks, answers = idle(board_id, window, samples)
        total = sum(per.values())
        print(f"idle board_id {board_id} ({name}): cpu {cpu:.2f} % of one core, "
              f"{total:.0f} context switches/s, resident {rss / 1024:.1f} MiB", flush=True)
        for tname, r in sorted(per.items(), key=lambda kv: -kv[1]):
            if r >= 0.05:
                print(f"    {tname:<16} {r:8.1f} /s")
        if acks:
            print(f"  round trip MP -> board ACK: p50 {pct(acks, 50):.2f} ms, p99 {pct(acks, 99):.2f} ms "
                  f"({len(acks)} samples)")
        if answers:
            print(f"  keep-alive poll -> answer: p50 {pct(answers, 50):.2f} ms, p99 {pct(answers, 99):.2f} ms")
    for loss, n in ((0.0, count), (0.2, lossy)):
        to_mp, from_mp = rate(n, loss)
        print(f"reliable messages, {int(loss * 100)} % loss each way: board -> MP {to_mp:.0f}/s, "
              f"MP -> board {from_mp:.0f}/s", flush=True)
    import bench_pri  # whole PRI calls: needs this module's /proc readers
    return bench_pri.main(short)


if __name__ == "__main__":
    sys.exit(main())
