"""The libpri peer (tools/peers/pri_peer) as a process of its own beside the
board: commands on its standard input, its output lines collected, and the
board brought up with the MP simulator so that the PRI settings (line side,
layer-2 traces) are applied as on a real board."""
import os
import re
import shutil
import subprocess
import threading
import time

from e1sys import BUILD_DIR, Board
from mplink_sys import MpProc

PRI_PEER = os.path.join(BUILD_DIR, "tools", "peers", "pri_peer")
RX_FRAME = re.compile(r"L2\] Rx:([0-9A-F]+)\r\n")
TX_FRAME = re.compile(r"L2\](?:\(\d+\))? Tx:([0-9A-F]+)\r\n")


class PriPeer:
    def __init__(self, socket_path, role, pcap=None, extra=()):
        cmd = [PRI_PEER, "--socket", socket_path, "--" + role] + list(extra)
        if pcap:
            cmd += ["--pcap", pcap]
        self.pcap = pcap
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self._cv = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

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

    def expect(self, pattern, timeout=15.0, start=0):
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cv:
            i = start
            while True:
                while i < len(self.lines):
                    if self.lines[i] is None:
                        raise AssertionError(f"pri_peer ended before {pattern!r}:\n" + self.text())
                    m = rx.search(self.lines[i])
                    if m:
                        return i, m
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"pri_peer: no {pattern!r} within {timeout} s:\n" + self.text())
                self._cv.wait(left)

    def count(self, pattern, start=0):
        rx = re.compile(pattern)
        with self._cv:
            return sum(1 for l in self.lines[start:] if l is not None and rx.search(l))

    def text(self):
        return "\n".join(l for l in self.lines if l is not None)

    def close(self):
        if self.proc.poll() is None:
            try:
                self.cmd("quit")
                self.proc.wait(timeout=5)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


def check_capture(path):
    """The capture reads in tshark, with no malformed packet; the summary lines."""
    tshark = shutil.which("tshark")
    assert tshark, "tshark is missing: run scripts/setup-deps.sh"
    r = subprocess.run([tshark, "-r", path, "-V"], capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    assert "Malformed" not in r.stdout, r.stdout[:4000]
    assert "[Expert Info (Error" not in r.stdout, r.stdout[:4000]
    s = subprocess.run([tshark, "-r", path], capture_output=True, text=True, timeout=120)
    return s.stdout.splitlines()


class PriBoard:
    """The board on the PRI identity with the MP simulator setting its line
    side and switching layer-2 traces on."""

    def __init__(self, board_side):
        self.board = Board(settings={"sim.board_id": 1})
        self.side = board_side
        self.mp = None

    def __enter__(self):
        b = self.board.start()
        self.mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config,
                         extra=["--line-side", self.side, "--pri-trace", "l2"])
        b.expect(r"MP cmd (TE|NT)_MODE \r\n", timeout=30)
        b.expect(r"Brd:OFF, All: OFF, L1:OFF, L2:ON, L3:OFF\r\n", timeout=10)
        return b

    def __exit__(self, *exc):
        if self.mp:
            self.mp.close()
        return self.board.__exit__(*exc)


def frames(output, start=0, rx=True):
    """The frames the board traced as received (or sent), as bytes."""
    pat = RX_FRAME if rx else TX_FRAME
    return [bytes.fromhex(m.group(1)) for m in pat.finditer(output, start)]
