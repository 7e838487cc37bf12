"""The R2 system tests' third process: the exchange simulator on the board's
line port (tools/peers/exchange), fed commands on standard input, its lines
collected from standard output. With Board and MpProc it makes the three
processes of an R2 scenario."""
import os
import sys

from e1sys import SOURCE_DIR
from mplink_sys import LineProc

PEERS_DIR = os.path.join(SOURCE_DIR, "tools", "peers")


class ExProc(LineProc):
    def __init__(self, line_socket, alarms=0, extra=()):
        cmd = [sys.executable, "-m", "exchange", "--line", line_socket, "--alarms", f"{alarms:x}"] + list(extra)
        super().__init__(cmd, PEERS_DIR, "exchange")

    def board_codes(self, timeout=5.0):
        """The board's code on every circuit, from the simulator's show command."""
        mark = self.mark()
        self.cmd("show")
        _, m = self.expect(r"^board abcd ((?:\S\S ){29}\S\S) line", timeout, mark)
        return [None if v == "--" else int(v) for v in m.group(1).split()]
