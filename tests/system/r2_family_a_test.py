"""Whole calls on family-A trunks (Korea, Thailand, Mexico, default), three
processes each: the board on the simulated board, the MP simulator with its
call control, the exchange simulator with the variant's far end. One board
run per variant carries all its calls; the four runs go side by side.

Per variant: an incoming call with decadic digits and one with DTMF digits,
both answered, cleared from the exchange and from the MP; an outgoing call
acknowledged, answered and cleared from each side; a release before the
answer (answer, then clear-back); a seize without acknowledge; blocking by
the exchange and by the MP. On Korea, with the
TDX1B exchange variety, the forced release seen at the exchange."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import Board, run  # noqa: E402
from mplink_sys import MpProc, run_parallel  # noqa: E402
from r2_sys import ExProc  # noqa: E402

# ctest-timeout: 240

NATIONS = {"korea": 0x82FF, "thai": 0x66FF, "mexico": 0x52FF, "default": 0x1234}


def evt(name, port, rest=""):
    return rf"board -> {name}\(0x[0-9A-F]{{2}}\) id=1000{port:04X} link=5 len=\d+{rest}"


class Run:
    """One board with its two simulators."""

    def __init__(self, variant):
        self.variant = variant
        self.b = Board(settings={"sim.board_id": 0}).__enter__()
        self.ex = ExProc(self.b.settings["sim.line_socket"])
        self.mp = MpProc(self.b.settings["net.mp_addr"], self.b.settings["net.board_addr"], config=self.b.config,
                         keepalive=5, extra=("--nation", hex(NATIONS[variant])))

    def close(self):
        self.mp.close()
        self.ex.close()
        self.b.__exit__(None, None, None)

    def text(self):
        return f"--- mpsim\n{self.mp.text()[-6000:]}\n--- exchange\n{self.ex.text()[-6000:]}"

    def mp_expect(self, pattern, timeout=10.0, start=None):
        return self.mp.expect(pattern, timeout, self.mp.mark() if start is None else start)

    def ex_expect(self, pattern, timeout=10.0, start=None):
        return self.ex.expect(pattern, timeout, self.ex.mark() if start is None else start)

    def cc(self, command, port):
        """A call-control command to the MP simulator, taken before anything
        else happens (its standard input is read on a thread of its own)."""
        mark = self.mp.mark()
        self.mp.cmd(command)
        self.mp.cmd(f"ccshow {port}")
        self.mp.expect(rf"cc {port:02d} on state=", 10, mark)

    def set_up(self):
        self.mp.expect(r"board -> STATUS_EVT\(0x00\)", timeout=30)
        self.ex.cmd(f"fara {self.variant} guard=60")
        self.ex.expect(r"^farend family A ")
        # Settings: the framer, the standard exchange, the MP gives the ready
        # signal, a release guard of 60 scans.
        self.mp.cmd("r2set crc4 off side te")
        self.mp.cmd("ccset variety=standard ready=255 guard=10")
        self.b.expect(r" PEB2256 init completed!!")
        mark = self.mp.mark()
        for c in range(12):
            signal = "dtmf" if c == 2 else "pulse"
            self.mp.cmd(f"trunk {c} type 2 signal {signal}")
        self.mp.expect(evt("LINE_ALARM_CLR_EVT", 0) + "$", timeout=15, start=mark)
        time.sleep(3)  # every circuit back from INIT (100 scans)
        self.cc("cc all ready=mp release=auto", 0)

    # ------------------------------------------------------------ calls

    def incoming(self, c, digits, mode, clear_from):
        self.cc(f"cc {c} answer={len(digits)}", c)
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.ex.cmd(f"call {c} {digits} {mode}")
        self.mp.expect(evt("INC_SEIZE_EVT", c, r" trunk=R2\(2\)"), 10, mark)
        self.mp.expect(rf"cc {c:02d} seized -> ready \(READY_SIG_CMD\)", 5, mark)
        self.ex.expect(rf"farend c={c:02d} in-seized -> in-dialling \(seize acknowledge\)", 5, xmark)
        i = mark
        for d in digits:
            i, _ = self.mp.expect(evt("DGT_EVT", c, f" digit={int(d) or 10}$"), 10, i)
        self.mp.expect(evt("CMD_ACK_EVT", c), 10, i)
        self.ex.expect(rf"board cas c={c:02d} abcd=5$", 5, xmark)
        self.ex.expect(rf"farend c={c:02d} in-(dialling|waiting) -> answered \(board answer\)", 5, xmark)
        assert self.mp.count(evt("DGT_EVT", c), start=mark) == len(digits), self.text()
        mark, xmark = self.mp.mark(), self.ex.mark()
        if clear_from == "exchange":
            self.ex.cmd(f"hangup {c}")
            self.mp.expect(evt("PX_DISC_EVT", c), 10, mark)
            self.mp.expect(rf"cc {c:02d} cleared -> releasing \(RELEASE_CMD\)", 5, mark)
        else:
            self.mp.cmd(f"ccrelease {c}")
            self.ex.expect(rf"farend c={c:02d} answered -> cleared-back \(board clear-back\)", 5, xmark)
        self.mp.expect(evt("RELEASE_COMP_EVT", c), 10, mark)
        self.ex.expect(rf"farend c={c:02d} \S+ -> idle", 10, xmark)

    def outgoing(self, c, clear_from):
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.mp.cmd(f"ccseize {c}")
        self.ex.expect(rf"farend c={c:02d} out-seized -> out-acked \(acknowledge\)", 5, xmark)
        self.mp.expect(evt("CMD_ACK_EVT", c), 5, mark)
        self.ex.cmd(f"answer {c}")
        self.mp.expect(evt("PX_ANSWER_EVT", c), 5, mark)
        self.mp.expect(rf"cc {c:02d} dialling -> talk-out \(PX_ANSWER_EVT\)", 5, mark)
        mark, xmark = self.mp.mark(), self.ex.mark()
        if clear_from == "exchange":
            self.ex.cmd(f"clearback {c}")
            self.mp.expect(evt("PX_DISC_EVT", c), 5, mark)
            self.mp.expect(rf"cc {c:02d} cleared -> releasing \(RELEASE_CMD\)", 5, mark)
        else:
            self.mp.cmd(f"ccrelease {c}")
        self.ex.expect(rf"farend c={c:02d} \S+ -> clearing \(board clear-forward\)", 5, xmark)
        self.mp.expect(evt("RELEASE_COMP_EVT", c), 10, mark)

    def release_before_answer(self, c):
        """The MP releases in READY: the board answers, clears back 30 scans later."""
        self.cc(f"cc {c} answer=off", c)
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.ex.cmd(f"call {c} 4 pulse")
        self.mp.expect(evt("DGT_EVT", c, " digit=4$"), 10, mark)
        self.mp.cmd(f"ccrelease {c}")
        self.mp.expect(evt("RELEASE_EVT", c), 5, mark)
        self.ex.expect(rf"farend c={c:02d} answered -> cleared-back \(board clear-back\)", 5, xmark)
        self.mp.expect(evt("RELEASE_COMP_EVT", c), 10, mark)
        self.ex.cmd(f"check {c} alias")
        self.ex_expect(rf"^check c={c:02d} alias-answer ok [^~]*$", 5, xmark)  # by the board's scan stamps

    def no_acknowledge(self, c):
        xmark = self.ex.mark()
        self.ex.cmd(f"noack {c} 1")
        self.ex.cmd(f"fashow {c}")
        self.ex.expect(rf"^farend c={c:02d} state=idle .* noack", 5, xmark)
        mark = self.mp.mark()
        self.mp.cmd(f"ccseize {c}")
        self.mp.expect(evt("PX_DISC_EVT", c), 5, mark)
        self.mp.expect(evt("RELEASE_COMP_EVT", c), 5, mark)
        self.ex.cmd(f"noack {c} 0")

    def blocking(self, px, mp):
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.ex.cmd(f"block {px}")
        self.mp.expect(evt("PX_BLOCK_EVT", px, " blocked=1$"), 5, mark)
        self.ex.cmd(f"unblock {px}")
        self.mp.expect(evt("PX_BLOCK_EVT", px, " blocked=0$"), 5, mark)
        self.mp.cmd(f"ccblock {mp}")
        self.ex.expect(rf"farend c={mp:02d} idle -> board-blocked", 5, xmark)
        self.mp.cmd(f"ccidle {mp}")
        self.ex.expect(rf"farend c={mp:02d} board-blocked -> idle \(board idle\)", 5, xmark)

    def tdx1b_forced_release(self, c):
        xmark = self.ex.mark()
        self.cc("ccset variety=tdx1b", c)
        self.ex.cmd(f"fara {self.variant} tdx1b guard=60")
        self.ex.expect(r"^farend family A \w+ tdx1b$", 5, xmark)
        time.sleep(0.3)  # the settings reach the board
        xmark = self.ex.mark()
        self.incoming(c, "3", "pulse", "exchange")
        self.ex.expect(rf"farend c={c:02d} idle -> forced-release", 10, xmark)
        self.ex.expect(rf"farend c={c:02d} forced-release -> idle", 10, xmark)
        self.ex.cmd(f"check {c} forced")
        self.ex_expect(rf"^check c={c:02d} forced-release ok [^~]*$", 5, xmark)

    def all_calls(self):
        try:
            self.set_up()
            self.incoming(1, "25", "pulse", "exchange")
            self.incoming(2, "47", "dtmf", "mp")
            self.incoming(1, "3", "pulse", "mp")
            self.incoming(2, "80", "dtmf", "exchange")
            self.outgoing(3, "exchange")
            self.outgoing(4, "mp")
            self.release_before_answer(5)
            self.no_acknowledge(6)
            self.blocking(7, 8)
            if self.variant == "korea":
                self.tdx1b_forced_release(10)
            assert self.b.proc.poll() is None, self.b.output[-3000:]
        except AssertionError as e:
            raise AssertionError(f"{self.variant}: {e}\n{self.text()}") from None
        finally:
            self.close()


def test_family_a_calls_on_every_variant():
    variants = os.environ.get("R2_VARIANTS", " ".join(NATIONS)).split()
    run_parallel(*[lambda v=v: Run(v).all_calls() for v in variants])


if __name__ == "__main__":
    run([test_family_a_calls_on_every_variant])
