"""The MP simulator as a process of its own for the MP-link system tests:
its command-line MP mode, fed commands on standard input, its decoded lines
collected from standard output."""
import os
import re
import subprocess
import threading
import time

from e1sys import SOURCE_DIR

MPSIM_DIR = os.path.join(SOURCE_DIR, "tools", "mpsim")


class LineProc:
    """A simulator as a process of its own: commands on its standard input,
    its output collected line by line."""

    def __init__(self, cmd, cwd, name):
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONUNBUFFERED="1")
        self.name = name
        self.proc = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=env)
        self.lines = []
        self.stamps = []  # time.monotonic() at which each line was read
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cv:
                self.lines.append(line.rstrip("\n"))
                self.stamps.append(time.monotonic())
                self._cv.notify_all()
        with self._cv:
            self.lines.append(None)
            self.stamps.append(time.monotonic())
            self._cv.notify_all()

    def cmd(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def mark(self):
        with self._cv:
            return len(self.lines)

    def expect(self, pattern, timeout=10.0, start=0):
        """The first line from index start on matching pattern: (index, match)."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cv:
            i = start
            while True:
                while i < len(self.lines):
                    line = self.lines[i]
                    if line is None:
                        raise AssertionError(f"{self.name} ended before {pattern!r}:\n" + self.text())
                    m = rx.search(line)
                    if m:
                        return i, m
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{self.name}: timed out waiting for {pattern!r}:\n" + self.text())
                self._cv.wait(left)

    def matches(self, pattern, start=0):
        """Indexes of the lines from start on matching pattern."""
        rx = re.compile(pattern)
        with self._cv:
            return [i for i in range(start, len(self.lines))
                    if self.lines[i] is not None and rx.search(self.lines[i])]

    def wait_line(self, timeout):
        """Waits up to timeout for a line beyond those read so far; False once the process ended."""
        with self._cv:
            if self.lines and self.lines[-1] is None:
                return False
            self._cv.wait(timeout)  # woken by the next line
            return not (self.lines and self.lines[-1] is None)

    def count(self, pattern, start=0):
        rx = re.compile(pattern)
        with self._cv:
            return sum(1 for line in self.lines[start:] if line is not None and rx.search(line))

    def text(self):
        with self._cv:
            return "\n".join(line for line in self.lines if line is not None)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.cmd("quit")
                self.proc.wait(3)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


class MpProc(LineProc):
    """The MP mode; an R2 board gets no settings or trunk configuration
    after registration unless r2_settings (the tests send their own)."""

    def __init__(self, local, board, config=None, keepalive=2, prefix=(), extra=(), r2_settings=False):
        cmd = list(prefix) + ["python3", "-m", "mpsim", "mp", "--local", local, "--board", board,
                              "--keepalive", str(keepalive)] + list(extra)
        if not r2_settings:
            cmd.append("--no-r2-settings")
        if config:
            cmd += ["--config", config]
        super().__init__(cmd, MPSIM_DIR, "mpsim")


ANNOUNCE = r"board -> REGISTER_EVT\(0x1F\) id=FEFEFEFE "
STATUS = r"board -> STATUS_EVT\(0x00\) id=10000000 link=5 len=52 "
POLL_ANSWER = r"board -> KEEP_ALIVE_EVT\(0x1D\) id=10000000 link=5 len=0$"
PROBE = r"board -> KEEP_ALIVE_EVT\(0x1D\) id=10000000 link=5 len=3 raw=aa0101"
PROBE_PASSES = 2500
KEEP_ALIVE_PASSES = 17500
PROBES = 6
# What reading a line's time costs in passes: the MP simulator's and this
# reader's delays, at the board's pass rate (slow passes on a loaded machine
# come with long delays, so this stays a few seconds' worth at most).
PASS_SLACK = 50
# Waits in wall time are only ceilings for a board that stopped: on a loaded
# machine (a sanitizer build beside other builds) a pass takes several times
# its 8 ms sleep, and the keep-alive watch is counted in passes.
WAIT_CAP_S = 1500
# The pulse log of the simulated watchdog; a relative path lies in the board's directory.
PULSE_LOG = "pulses.log"


class PassClock:
    """The board's main-loop passes, read from the simulated watchdog's pulse
    count (the main loop pulses once a pass; nothing else pulses while the
    board has no line peer)."""

    def __init__(self, board):
        self.path = os.path.join(board.dir, PULSE_LOG)

    def samples(self):
        out = []
        try:
            with open(self.path) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) == 2 and line.endswith("\n"):
                        out.append((int(parts[0]) / 1000.0, int(parts[1])))
        except FileNotFoundError:
            pass
        return out

    def now(self):
        s = self.samples()
        return s[-1][1] if s else 0

    def at(self, t):
        """Pulses at monotonic time t, between the samples around it."""
        s = self.samples()
        assert s, "no pulse log from the board"
        if t <= s[0][0]:
            return s[0][1]
        for (t1, p1), (t2, p2) in zip(s, s[1:]):
            if t <= t2:
                return p1 + (p2 - p1) * (t - t1) / (t2 - t1) if t2 > t1 else p2
        return s[-1][1]


def register_and_keep_alive(mp, dev_id, board_ip):
    """Announce, registration, status on request, polls answered. The waits
    are wide: the first announce comes 625 passes after a start-up that a
    loaded machine makes slow, and no time is asserted here."""
    i, m = mp.expect(ANNOUNCE + r"link=0 len=56 .*DEV_ID=(\w+) .*", timeout=180)
    line = mp.lines[i]
    assert f"DEV_ID={dev_id}" in line, line
    assert f"IP_ADDR={board_ip} " in line, line
    assert "GW_RESET_CAUSE=00" in line, line
    mp.expect(r"MP -> REGISTER_CMD\(0x1F\)", timeout=30, start=i)
    i, _ = mp.expect(STATUS + f"DEV_ID={dev_id} ", timeout=30, start=i)
    mark = mp.mark()
    mp.cmd("status")
    mp.expect(STATUS, timeout=30, start=mark)
    mark = mp.mark()
    mp.expect(POLL_ANSWER, timeout=30, start=mark)
    i, _ = mp.expect(POLL_ANSWER, timeout=30, start=mp.mark())
    # No further announce once registered and set up.
    assert mp.count(ANNOUNCE, start=i) == 0


def silent_until_reset(mp, board, fault_log_path):
    """The MP falls silent: probes every 2500 passes, then the reset at
    17500, counted from the last poll the board answered on its pass clock
    (the board must run with sim.pulse_log = PULSE_LOG)."""
    clock = PassClock(board)
    mark = mp.mark()
    mp.cmd("silent on")
    t0 = time.monotonic()
    silent, _ = mp.expect(r"mpsim: silent on$", timeout=30, start=mark)

    def last_poll_passes(before):
        polls = [i for i in mp.matches(POLL_ANSWER) if i < before]
        assert polls, mp.text()
        return clock.at(mp.stamps[polls[-1]])

    # The probes, each within the slack of its pass; none early.
    probes, seen = [], []
    deadline = time.monotonic() + WAIT_CAP_S
    while len(probes) < PROBES:
        found = mp.matches(PROBE, start=silent)
        ref = last_poll_passes(found[0] if found else len(mp.lines))
        if len(found) > len(probes):
            probes = found
            seen = []
            for k, i in enumerate(probes, 1):
                passes = clock.at(mp.stamps[i]) - ref
                seen.append(round(passes))
                assert abs(passes - k * PROBE_PASSES) <= PASS_SLACK, \
                    f"probe {k} after {passes:.0f} passes of silence:\n" + mp.text()
            if len(probes) == 1:
                first = mp.stamps[probes[0]] - t0
                assert 15 <= first, f"first probe after {first:.1f} s"
            continue
        passes = clock.now() - ref
        assert passes <= (len(probes) + 1) * PROBE_PASSES + PASS_SLACK, \
            f"no probe {len(probes) + 1} after {passes} passes of silence:\n" + mp.text()
        assert time.monotonic() < deadline, f"{len(probes)} probes in {WAIT_CAP_S} s:\n" + mp.text()
        assert mp.wait_line(0.5), mp.text()

    # The reset: the pulses stop at the pass that asks for it.
    ref = last_poll_passes(probes[0])
    while board.proc.poll() is None:
        board._read(0.5)
        passes = clock.now() - ref
        assert passes <= KEEP_ALIVE_PASSES + PASS_SLACK, f"no reset after {passes} passes of silence"
        assert time.monotonic() < deadline, f"no reset in {WAIT_CAP_S} s"
    status = board.wait_exit(timeout=10)
    took = time.monotonic() - t0
    passes = clock.now() - ref
    print(f"{mp.name}: probes after {seen} passes, reset after {passes:.0f} passes ({took:.1f} s)", flush=True)
    assert abs(passes - KEEP_ALIVE_PASSES) <= PASS_SLACK, f"reset after {passes} passes of silence"
    assert mp.count(PROBE, start=mark) == PROBES, mp.text()
    assert status == 86, (status, board.output[-3000:])
    assert 135 <= took, f"reset after {took:.1f} s of silence"
    with open(fault_log_path) as f:
        assert "=== Reset by application (upgrade, reset cmd or watchdog) : " in f.read()
    assert "simulated board reset: watchdog not pulsed" in board.output
    return took


def run_parallel(*fns):
    """Runs the scenarios side by side; re-raises the first failure."""
    errors = []

    def wrap(fn):
        try:
            fn()
        except BaseException as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=wrap, args=(f,)) for f in fns]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
