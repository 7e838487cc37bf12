"""The board's MFC-R2 registers against OpenR2, an MFC-R2 stack no one here
wrote: the board on the simulated board (the larger host), the MP simulator
with its side of the registers, and tools/peers/openr2_peer in the exchange
simulator's place on the line port. OpenR2's Argentine, Brazilian and Mexican
variants against the board's, its ITU variant against the board's default.

Only the paths where the two agree (README: "Where OpenR2 and the board's
registers agree"): per pairing, OpenR2 calls the board with a number of the
board's digit count and a calling number, accepted and answered, then a call
the MP refuses as busy; the board calls OpenR2 with a number of OpenR2's
digit count and a calling number where the pairing takes one, accepted and
answered, then a call OpenR2 refuses as busy."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import BUILD_DIR, run  # noqa: E402
from mplink_sys import LineProc, run_parallel  # noqa: E402
from r2_sys import RegisterRun, r2_evt  # noqa: E402

# ctest-timeout: 300

OPENR2_PEER = os.path.join(BUILD_DIR, "tools", "peers", "openr2_peer")


class Pairing:
    def __init__(self, variant, nation, free_b, busy_eod, busy_b, board_clid, max_ani, conges=0):
        self.variant = variant        # OpenR2's
        self.nation = nation          # the board's nation code
        self.free_b = free_b          # the board's group B "free, with charge"
        self.busy_eod = busy_eod      # the MP's end-of-dialling choice that OpenR2 takes as busy
        self.busy_b = busy_b          # OpenR2's busy signal
        self.board_clid = board_clid  # the calling number the board sends OpenR2 ("-": none)
        self.max_ani = max_ani
        self.conges = conges          # CONGES_DISCON: the release of an outgoing call is 1001 at once


PAIRINGS = [
    Pairing("ITU", 0x1234, 6, "busy:0", 3, "567", 3),
    # OpenR2's Argentine variant drops a calling number ended with I-15: the
    # board sends none (I-12).
    Pairing("AR", 0x54FF, 6, "busy:0", 3, "-", 3),
    # Brazil: without CONGES_DISCON the board's release of an answered
    # outgoing call starts with 1101, which OpenR2 takes as invalid.
    Pairing("BR", 0x55FF, 1, "busy:0", 2, "567", 3, conges=1),
    # Mexico: the board's B3 is unknown to OpenR2; the MP's idle signal 2 (B2)
    # is busy to both. The calling number has OpenR2's max_ani digits.
    Pairing("MX", 0x52FF, 1, "idle:2", 2, "567", 3),
]


evt = r2_evt


def openr2(p):
    """OpenR2's far end of the pairing on the board's line port, on circuits 1 and 2."""
    return lambda line_socket: LineProc(
        [OPENR2_PEER, "--socket", line_socket, "--variant", p.variant, "--circuits", "1-2", "--max-dnis", "4",
         "--max-ani", str(p.max_ani), "--on-offer", "none"] + os.environ.get("OPENR2_EXTRA", "").split(),
        os.path.dirname(OPENR2_PEER), "openr2")


class Run(RegisterRun):
    IN, OUT = 1, 2  # OpenR2's calls on circuit 1, the board's on 2

    def __init__(self, p):
        self.p = p
        super().__init__(p.nation, openr2(p), "openr2")
        self.or2 = self.far

    def close(self):
        self.or2.cmd("quit")
        super().close()

    def wait_idle(self, c, mark):
        self.or2.expect(rf"EV END c={c:02d}$", 15, mark)
        time.sleep(1)  # the board's release guard

    def openr2_calls(self):
        c, p = self.IN, self.p
        # Accepted with charge, answered by the MP on the register's end, cleared by OpenR2.
        self.mp_cmd(f"mfc {c} eod=idle:0 answer=finish", c)
        mark, omark = self.mp.mark(), self.or2.mark()
        self.or2.cmd(f"call {c} 1234 5678 national")
        self.mp.expect(evt("INC_SEIZE_EVT", c), 10, mark)
        i = mark
        for d in "1234":
            i, _ = self.mp.expect(evt("R2_DGT_EVT", c, f" signal={d}$"), 10, i)
        i = mark
        for d in "5678":
            i, _ = self.mp.expect(evt("CLID_DGT_EVT", c, f" digit={d}$"), 10, i)
        self.mp.expect(evt("ADDR_COMP_EVT", c, " data=01$"), 10, mark)
        self.mp.expect(evt("R2_FINISH_EVT", c, rf" result=22\(in-category\) signal=1$"), 10, mark)
        self.or2.expect(rf"EV ACCEPTED c={c:02d} mode=Call With Charge$", 10, omark)
        self.or2.expect(rf"EV ANSWERED c={c:02d}$", 10, omark)
        self.or2.cmd(f"hangup {c}")
        self.mp.expect(evt("RELEASE_COMP_EVT", c) + "|" + evt("PX_DISC_EVT", c), 15, mark)
        self.wait_idle(c, omark)
        assert self.or2.count(rf"EV PROTOCOL_ERROR c={c:02d}", start=omark) == 0
        # Refused: the MP's busy choice is OpenR2's busy number.
        self.mp_cmd(f"mfc {c} eod={p.busy_eod} answer=off", c)
        mark, omark = self.mp.mark(), self.or2.mark()
        self.or2.cmd(f"call {c} 1234 - national")
        self.mp.expect(evt("ADDR_COMP_EVT", c, " data=01$"), 10, mark)
        self.or2.expect(rf"EV DISCONNECT c={c:02d} cause=Busy Number$", 10, omark)
        self.wait_idle(c, omark)
        assert self.or2.count(rf"EV PROTOCOL_ERROR c={c:02d}", start=omark) == 0

    def board_calls(self):
        c, p = self.OUT, self.p
        # Accepted with charge, answered by OpenR2, cleared by the MP.
        self.mp_cmd(f"mfc {c} calling={p.board_clid}", c)
        mark, omark = self.mp.mark(), self.or2.mark()
        self.mp.cmd(f"mfccall {c} 1234")
        self.mp.expect(evt("CMD_ACK_EVT", c), 10, mark)
        _, m = self.or2.expect(rf"EV OFFERED c={c:02d} ani=(\S*) dnis=(\S*) ", 15, omark)
        assert m.group(2) == "1234", m.group(0)
        assert m.group(1) == ("" if p.board_clid == "-" else p.board_clid), m.group(0)
        self.mp.expect(evt("CLID_REQ_EVT", c), 5, mark)
        self.or2.cmd(f"accept {c} charge")
        self.mp.expect(evt("R2_FINISH_EVT", c, rf" result=12\(\S+\) signal={p.free_b}$"), 10, mark)
        self.or2.cmd(f"answer {c}")
        self.mp.expect(evt("PX_ANSWER_EVT", c), 10, mark)
        self.mp.cmd(f"ccrelease {c}")
        self.wait_idle(c, omark)
        assert self.or2.count(rf"EV PROTOCOL_ERROR c={c:02d}", start=omark) == 0
        # Refused as busy: the register ends with OpenR2's busy signal.
        mark, omark = self.mp.mark(), self.or2.mark()
        self.mp.cmd(f"mfccall {c} 1234")
        self.or2.expect(rf"EV OFFERED c={c:02d} ", 15, omark)
        self.or2.cmd(f"hangup {c} busy")
        self.mp.expect(evt("R2_FINISH_EVT", c, rf" result=12\(\S+\) signal={p.busy_b}$"), 10, mark)
        self.mp.cmd(f"ccrelease {c}")
        self.wait_idle(c, omark)
        assert self.or2.count(rf"EV PROTOCOL_ERROR c={c:02d}", start=omark) == 0

    def all_calls(self):
        try:
            self.set_up(3, f"variety=standard conges={self.p.conges}")
            self.openr2_calls()
            self.board_calls()
            assert self.b.proc.poll() is None, self.b.output[-3000:]
        except AssertionError as e:
            raise AssertionError(f"{self.p.variant}: {e}\n{self.text()}") from None
        finally:
            self.close()


def test_registers_against_openr2():
    wanted = os.environ.get("OPENR2_VARIANTS", "").split()
    run_parallel(*[lambda p=p: Run(p).all_calls() for p in PAIRINGS if not wanted or p.variant in wanted])


if __name__ == "__main__":
    run([test_registers_against_openr2])
