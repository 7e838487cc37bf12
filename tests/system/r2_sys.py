"""The R2 system tests' third process: the exchange simulator on the board's
line port (tools/peers/exchange), fed commands on standard input, its lines
collected from standard output. With Board and MpProc it makes the three
processes of an R2 scenario."""
import os
import re
import subprocess
import sys
import threading
import time

from e1sys import SOURCE_DIR

PEERS_DIR = os.path.join(SOURCE_DIR, "tools", "peers")


class ExProc:
    def __init__(self, line_socket, alarms=0, extra=()):
        cmd = [sys.executable, "-m", "exchange", "--line", line_socket, "--alarms", f"{alarms:x}"] + list(extra)
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYTHONUNBUFFERED="1")
        self.proc = subprocess.Popen(cmd, cwd=PEERS_DIR, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, env=env)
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
                        raise AssertionError(f"exchange ended before {pattern!r}:\n" + self.text())
                    m = rx.search(line)
                    if m:
                        return i, m
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"exchange: timed out waiting for {pattern!r}:\n" + self.text())
                self._cv.wait(left)

    def board_codes(self, timeout=5.0):
        """The board's code on every circuit, from the simulator's show command."""
        mark = self.mark()
        self.cmd("show")
        _, m = self.expect(r"^board abcd ((?:\S\S ){29}\S\S) line", timeout, mark)
        return [None if v == "--" else int(v) for v in m.group(1).split()]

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
