"""Reported figures of the PRI board with whole calls (not timed tests): the
board, the MP simulator (in this process, its PRI call control answering)
and the libpri peer (tools/peers/pri_peer) on the line port.

- idle: the data link up to the peer, no calls, T203 enquiries running: the
  board's CPU as a share of one core and its wake-ups a second by thread;
- call rate, board on each line side: every channel kept busy with short
  calls from the exchange (the peer's load, answered by the MP) and from the
  MP (its load, answered by the peer): calls a second; the CPU time of board
  and peer per completed call and their ratio; the board's marginal CPU per
  call (its CPU minus its idle CPU over the same time); the peer's SETUP to
  the MP's call message (p50, p99);
- resident memory of the board with 30 active calls.

A call that does not complete, or a channel that does not end idle, fails
the run (exit status 1). Used by bench.py; alone:

    python3 scripts/bench_pri.py [--short]
"""
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the /proc readers; it also sets the paths and the environment)

from e1sys import Board  # noqa: E402
from mpsim import pri_callctl as pc  # noqa: E402
from mpsim import pri_cli  # noqa: E402
from mpsim import protocol as pr  # noqa: E402
from mpsim import transport as tp  # noqa: E402
from pri_peer_sys import PriPeer  # noqa: E402

# A short call: answered, held, cleared. 30 channels at this hold offer
# about 18 calls a second, below what layer 3 takes (one line message and
# one MP command a pass of 10 ms), so queues stay short.
HOLD_MS = 1500


class Failed(Exception):
    pass


def cpu_s(pid):
    return bench.cpu_ticks(pid) / bench.CLK_TCK


class PriRun:
    """Board, MP and peer; the data link up, the MP's call control attached."""

    def __init__(self, board_side):
        self.side = board_side
        self.board = Board(settings={"sim.board_id": 1, "sim.watchdog_ms": 5000})
        self.mp = self.peer = self.cc = None
        self.setups = {}  # port -> monotonic times of the board's SETUPs to the MP
        self._done = threading.Event()
        self._reader = None

    def __enter__(self):
        b = self.board.start()
        try:
            self._reader = threading.Thread(target=self._drain, daemon=True)
            self._reader.start()
            keys = tp.Keys.from_file(b.config)
            self.mp = pr.MpSim(local=(b.settings["net.mp_addr"], tp.UDP_PORT),
                               board=(b.settings["net.board_addr"], tp.UDP_PORT), keys=keys, line_side=self.side)
            self.mp.listeners.append(self._on_board_message)
            self.cc = pri_cli.attach(self.mp, side=self.side, policy="answer")
            self.mp.start()
            if self.mp.wait_registered(timeout=30) is None:
                raise Failed("the board did not register")
            self.mp.keepalive_every(10)
            deadline = time.monotonic() + 20
            while not os.path.exists(b.settings["sim.line_socket"]):
                if time.monotonic() > deadline:
                    raise Failed("no line socket")
                time.sleep(0.05)
            role = "network" if self.side == "user" else "user"
            self.peer = PriPeer(b.settings["sim.line_socket"], role)
            self.peer.expect(r"^EV DCHAN_UP$", timeout=30)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        if self.peer:
            self.peer.close()
        if self.cc:
            self.cc.close()
        if self.mp:
            self.mp.close()
        self._done.set()
        if self._reader:
            self._reader.join(2)
        return self.board.__exit__(*exc)

    def _drain(self):
        while not self._done.is_set():
            if self.board._read(0.2) is None:
                return

    def _on_board_message(self, d):
        if getattr(d, "pri_event", False) and d.name == "SETUP" and d.call_id in self.mp.ids:
            self.setups.setdefault(self.mp.ids.index(d.call_id), []).append(time.monotonic())

    def pids(self):
        return self.board.proc.pid, self.peer.proc.pid

    def check_idle(self, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            busy = [st.port for st in self.cc.ports if st.state != pc.IDLE]
            mark = self.peer.mark()
            self.peer.cmd("status")
            _, m = self.peer.expect(r"^STATUS dchan=(\w+) calls=(\S*)$", timeout=5, start=mark)
            if not busy and not m.group(2) and m.group(1) == "up":
                return
            if time.monotonic() > deadline:
                raise Failed(f"{self.side}: channels not idle: MP ports {busy}, peer calls {m.group(2) or '-'}")
            time.sleep(0.2)


def thread_cpu_s(pid, name):
    """CPU seconds of the process's threads of that name."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() != name:
                    continue
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / bench.CLK_TCK


def idle_figures(run, window_s):
    """CPU share (all threads, and without the simulated board's own
    watchdog supervisor, test equipment) and wake-ups (context switches) a
    second by thread."""
    pid = run.board.proc.pid
    t0, c0, w0, th0 = time.monotonic(), cpu_s(pid), thread_cpu_s(pid, "sim_watchdog"), bench.threads(pid)
    time.sleep(window_s)
    t1, c1, w1, th1 = time.monotonic(), cpu_s(pid), thread_cpu_s(pid, "sim_watchdog"), bench.threads(pid)
    span = t1 - t0
    per = {}
    for tid, (name, sw) in th1.items():
        per[name] = per.get(name, 0.0) + (sw - th0.get(tid, (name, 0))[1]) / span
    return (c1 - c0) / span, ((c1 - c0) - (w1 - w0)) / span, per


def peer_load(run, calls, idle_cpu_per_s):
    """Calls from the exchange on all 30 channels, answered by the MP."""
    board_pid, peer_pid = run.pids()
    run.setups.clear()
    mark = run.peer.mark()
    t0, b0, p0 = time.monotonic(), cpu_s(board_pid), cpu_s(peer_pid)
    run.peer.cmd(f"load 30 {HOLD_MS} {calls}")
    _, m = run.peer.expect(r"^LOAD done placed=(\d+) completed=(\d+) failed=(\d+) seconds=([\d.]+)",
                           timeout=60 + calls, start=mark)
    t1, b1, p1 = time.monotonic(), cpu_s(board_pid), cpu_s(peer_pid)
    done, failed = int(m.group(2)), int(m.group(3))
    # The peer's SETUPs, by channel in order, against the MP's by port.
    sent = {}
    for line in run.peer.lines[mark:]:
        s = re.match(r"LOAD setup ch=(\d+) t=([\d.]+)$", line or "")
        if s:
            sent.setdefault(int(s.group(1)), []).append(float(s.group(2)))
    lat = []
    for ch, times in sent.items():
        for a, b in zip(times, run.setups.get(ch - 1, [])):
            lat.append((b - a) * 1000.0)
    return result(done, failed, t1 - t0, b1 - b0, p1 - p0, idle_cpu_per_s, lat)


def mp_load(run, calls, idle_cpu_per_s):
    """Calls from the MP on all 30 ports, answered by the exchange."""
    board_pid, peer_pid = run.pids()
    run.peer.cmd("policy answer")
    run.peer.expect(r"^OK policy answer")
    t0, b0, p0 = time.monotonic(), cpu_s(board_pid), cpu_s(peer_pid)
    run.cc.load("all", HOLD_MS / 1000.0, calls, timeout=20.0)
    got = run.cc.wait_load(60 + calls)
    t1, b1, p1 = time.monotonic(), cpu_s(board_pid), cpu_s(peer_pid)
    if got is None:
        raise Failed(f"{run.side}: the MP's load did not end: {run.cc.load_text()}")
    done, failed, _ = got
    run.peer.cmd("policy none")
    return result(done, failed, t1 - t0, b1 - b0, p1 - p0, idle_cpu_per_s, [])


def result(done, failed, span, board_cpu, peer_cpu, idle_cpu_per_s, lat):
    per = max(done, 1)
    return {
        "done": done, "failed": failed, "rate": done / span if span else 0.0,
        "board_us": board_cpu / per * 1e6, "peer_us": peer_cpu / per * 1e6,
        "marginal_us": (board_cpu - idle_cpu_per_s * span) / per * 1e6,
        "lat": sorted(lat),
    }


def resident_with_30_calls(run):
    for ch in range(1, 31):
        run.peer.cmd(f"call {ch} 1000 2000")
    if not run.cc.wait(lambda: all(st.state == pc.ACTIVE for st in run.cc.ports), 30):
        raise Failed(f"{run.side}: not all 30 calls answered")
    time.sleep(0.5)
    rss = bench.rss_kib(run.board.proc.pid)
    for port in range(30):
        run.cc.hangup(port)
    return rss


def line(name, r):
    lat = r["lat"]
    lat_text = (f", SETUP to MP p50 {bench.pct(lat, 50):.1f} ms, p99 {bench.pct(lat, 99):.1f} ms"
                if lat else "")
    ratio = r["marginal_us"] / r["peer_us"] if r["peer_us"] else 0.0
    return (f"  {name:<28} {r['done']:>5} calls, {r['failed']} failed, {r['rate']:5.1f} calls/s; "
            f"CPU per call: board {r['board_us']:6.0f} us (marginal {r['marginal_us']:5.0f}), "
            f"peer {r['peer_us']:5.0f} us, marginal/peer {ratio:4.2f}{lat_text}")


def main(short):
    idle_window, calls = (5, 60) if short else (60, 1000)
    print(f"PRI calls ({'short' if short else 'full'}): idle window {idle_window} s, {calls} calls per load, "
          f"hold {HOLD_MS} ms", flush=True)
    failures = []
    for side in ("user", "network"):
        try:
            with PriRun(side) as run:
                time.sleep(2)  # start-up settles
                cpu, board_cpu, per = idle_figures(run, idle_window)
                wakes = sum(per.values())
                print(f"idle PRI, board {side} side, link up to libpri: cpu {cpu * 100:.2f} % of one core "
                      f"({board_cpu * 100:.2f} % without sim_watchdog), {wakes:.0f} wake-ups/s", flush=True)
                for tname, rate in sorted(per.items(), key=lambda kv: -kv[1]):
                    if rate >= 0.05:
                        print(f"    {tname:<16} {rate:8.1f} /s")
                for name, fn in (("from the exchange (peer load)", peer_load), ("from the MP (MP load)", mp_load)):
                    r = fn(run, calls, cpu)
                    print(line(name, r), flush=True)
                    if r["failed"] or r["done"] < calls:
                        failures.append(f"{side} {name}: {r['done']} of {calls} completed, {r['failed']} failed")
                    run.check_idle()
                rss = resident_with_30_calls(run)
                run.check_idle()
                print(f"  resident memory with 30 active calls: {rss / 1024:.1f} MiB", flush=True)
        except Failed as e:
            failures.append(str(e))
    for f in failures:
        print(f"FAILED: {f}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main("--short" in sys.argv[1:] or os.environ.get("BENCH_SHORT") == "1"))
