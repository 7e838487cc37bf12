"""The R2 system tests' third process: the exchange simulator on the board's
line port (tools/peers/exchange), fed commands on standard input, its lines
collected from standard output. With Board and MpProc it makes the three
processes of an R2 scenario."""
import os
import sys
import time

from e1sys import SOURCE_DIR, Board
from mplink_sys import LineProc, MpProc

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


def r2_evt(name, port, rest=""):
    """The pattern of the MP simulator's line for the board's event NAME on port."""
    return rf"board -> {name}\(0x[0-9A-F]{{2}}\) id=1000{port:04X} link=5 len=\d+{rest}"


class RegisterRun:
    """The three processes of an MFC-R2 register scenario: the board (the
    larger host), the MP simulator for the nation code with its call control
    and its side of the registers, and a far end on the line port made by
    far_end(line_socket) (a LineProc)."""

    def __init__(self, nation, far_end, far_name):
        self.b = Board(settings={"sim.board_id": 0}).__enter__()
        self.far = far_end(self.b.settings["sim.line_socket"])
        self.far_name = far_name
        self.mp = MpProc(self.b.settings["net.mp_addr"], self.b.settings["net.board_addr"], config=self.b.config,
                         keepalive=5, extra=("--nation", hex(nation), "--system", "9"))

    def close(self):
        self.mp.close()
        self.far.close()
        self.b.__exit__(None, None, None)

    def text(self):
        return f"--- mpsim\n{self.mp.text()[-8000:]}\n--- {self.far_name}\n{self.far.text()[-8000:]}"

    def mp_cmd(self, command, port):
        """A command to the MP simulator, taken before anything else happens."""
        mark = self.mp.mark()
        self.mp.cmd(command)
        self.mp.cmd(f"mfcshow {port}")
        self.mp.expect(rf"mfc {port:02d} ", 10, mark)

    def set_up(self, circuits, variety="variety=standard"):
        """The framer, four digits per call, the calling number asked for, R2
        trunks that send the calling number on circuits 0..circuits-1, the
        call control on every port."""
        self.mp.expect(r"board -> STATUS_EVT\(0x00\)", timeout=30)
        self.mp.cmd("r2set crc4 off side te did 4 clid 1")
        self.mp.cmd(f"ccset {variety} ready=255 guard=10")
        self.b.expect(r" PEB2256 init completed!!")
        mark = self.mp.mark()
        for c in range(circuits):
            self.mp.cmd(f"trunk {c} type 2 signal r2 ani 1")
        self.mp.expect(r2_evt("LINE_ALARM_CLR_EVT", 0) + "$", timeout=15, start=mark)
        time.sleep(3)  # every circuit back from INIT
        self.mp_cmd("cc all ready=mp release=auto", 0)
