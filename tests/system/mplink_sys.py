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
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cv:
                self.lines.append(line.rstrip("\n"))
                self._cv.notify_all()
        with self._cv:
            self.lines.append(None)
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
KEEP_ALIVE_PASSES = 17500
PROBES = 6


def register_and_keep_alive(mp, dev_id, board_ip):
    """Announce, registration, status on request, polls answered."""
    i, m = mp.expect(ANNOUNCE + r"link=0 len=56 .*DEV_ID=(\w+) .*", timeout=20)
    line = mp.lines[i]
    assert f"DEV_ID={dev_id}" in line, line
    assert f"IP_ADDR={board_ip} " in line, line
    assert "GW_RESET_CAUSE=00" in line, line
    mp.expect(r"MP -> REGISTER_CMD\(0x1F\)", start=i)
    i, _ = mp.expect(STATUS + f"DEV_ID={dev_id} ", timeout=5, start=i)
    mark = mp.mark()
    mp.cmd("status")
    mp.expect(STATUS, timeout=5, start=mark)
    mark = mp.mark()
    mp.expect(POLL_ANSWER, timeout=10, start=mark)
    i, _ = mp.expect(POLL_ANSWER, timeout=10, start=mp.mark())
    # No further announce once registered and set up.
    assert mp.count(ANNOUNCE, start=i) == 0


def silent_until_reset(mp, board, fault_log_path, timeout):
    """The MP falls silent: probes every 2500 passes, then the reset."""
    mark = mp.mark()
    mp.cmd("silent on")
    t0 = time.monotonic()
    i, _ = mp.expect(PROBE, timeout=60, start=mark)
    first = time.monotonic() - t0
    assert 15 <= first <= 40, f"first probe after {first:.1f} s"
    status = board.wait_exit(timeout=timeout)
    took = time.monotonic() - t0
    probes = mp.count(PROBE, start=mark)
    assert probes == PROBES, (probes, mp.text())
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
