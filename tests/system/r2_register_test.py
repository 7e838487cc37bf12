"""The board's MFC-R2 registers in whole calls, three processes each: the
board on the simulated board (the larger host), the MP simulator with its
call control and its side of the registers, and the exchange simulator's
registers of the variant on the line port. One board run per variant, the
runs side by side.

Per variant, both ways: a call with the category and the calling number,
answered and cleared; a busy and an unallocated number; congestion (A4,
and B4 where the exchange disconnects on congestion); a silent far end; a
forward tone that does not cease (the board's incoming register); a resend
request and a pulsed A3 (the board's outgoing register)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import run  # noqa: E402
from mplink_sys import run_parallel  # noqa: E402
from r2_sys import ExProc, RegisterRun, r2_evt  # noqa: E402

# ctest-timeout: 300

NATIONS = {"korea": 0x82FF, "thailand": 0x66FF, "mexico": 0x52FF, "brazil": 0x55FF, "argentina": 0x54FF,
           "chile": 0x56FF, "default": 0x1234}
FAMILY_B = ("brazil", "argentina", "chile")

# The group B signal of each line condition, per variant (the exchange's
# registers name them), and the end-of-dialling command the MP gives for it.
FREE_B = {"korea": 6, "thailand": 1, "mexico": 1, "brazil": 1, "argentina": 6, "chile": 6, "default": 6}
BUSY = {"korea": ("busy:0", 3, "busy"), "thailand": ("busy:0", 2, "busy"), "mexico": ("idle:2", 2, "busy"),
        "brazil": ("busy:0", 2, "busy"), "argentina": ("busy:0", 3, "busy"), "chile": ("busy:0", 3, "busy"),
        "default": ("busy:0", 3, "busy")}
UNALLOCATED = {"korea": ("busy:1", 5), "thailand": ("busy:1", 3), "brazil": ("busy:1", 7),
               "argentina": ("busy:1", 5), "chile": ("busy:1", 5), "default": ("busy:1", 5)}
# Where the board's incoming register asks for the calling number: after
# the address (Korea, Chile, default), after the first digit (Thailand,
# Brazil, Argentina), with one digit left (Mexico).
CLID_AT = {"korea": 4, "chile": 4, "default": 4, "thailand": 1, "brazil": 1, "argentina": 1, "mexico": 3}
# A resend request of each variant's group A (the exchange's register asks
# for it in place of the last digit's A3): the MP's DGT_RESEND_EVT digit.
RESEND = {"korea": 2, "thailand": 2, "mexico": 2, "brazil": 9, "argentina": 7, "chile": 8, "default": 9}
# A4 in state 8.
A4_RESULT = {"brazil": "12", "argentina": "12"}


evt = r2_evt


class Run(RegisterRun):
    def __init__(self, variant):
        self.variant = variant
        super().__init__(NATIONS[variant], ExProc, "exchange")
        self.ex = self.far

    # ------------------------------------------------------------ the exchange calls

    def incoming(self, c, eod, b, outcome, clid="5678", answered=True):
        self.mp_cmd(f"mfc {c} eod={eod} answer={'finish' if answered else 'off'}", c)
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.ex.cmd(f"mfccall {c} {self.variant} 1234 cat=1 clid={clid or 'none'} clear=0.3")
        self.mp.expect(evt("INC_SEIZE_EVT", c), 10, mark)
        i = mark
        for d in "1234":
            i, _ = self.mp.expect(evt("R2_DGT_EVT", c, f" signal={d}$"), 10, i)
        for d in clid:
            self.mp.expect(evt("CLID_DGT_EVT", c, f" digit={d}$"), 10, mark)
        self.mp.expect(evt("ADDR_COMP_EVT", c, " data=01$"), 10, mark)
        self.mp.expect(evt("R2_FINISH_EVT", c, r" result=22\(in-category\) signal=1$"), 10, mark)
        self.ex.expect(rf"mfc c={c:02d} {self.variant} outgoing .* outcome=B{b} {outcome}$", 10, xmark)
        if answered:
            self.ex.expect(rf"board cas c={c:02d} abcd=5$", 10, xmark)
        self.mp.expect(evt("RELEASE_COMP_EVT", c) + "|" + evt("PX_DISC_EVT", c), 15, mark)
        self.ex.expect(rf"board cas c={c:02d} abcd=9$", 15, xmark)

    def incoming_silent(self, c):
        self.mp_cmd("r2set timeout 1 0", c)  # r2_in_timeout 1.2 s
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.ex.cmd(f"mfccall {c} {self.variant} 1234 fault=silent")
        self.mp.expect(evt("INC_SEIZE_EVT", c), 10, mark)
        self.mp.expect(evt("ADDR_COMP_EVT", c, " data=04$"), 10, mark)
        self.mp.expect(evt("R2_FINISH_EVT", c, r" result=20\(in-timer\) signal=0$"), 10, mark)
        self.ex.expect(rf"board tone c={c:02d} tone=40$", 5, xmark)  # the pulsed A4
        self.mp_cmd("r2set timeout 14 0", c)
        self.ex.cmd(f"mfcclear {c}")
        self.ex.expect(rf"board cas c={c:02d} abcd=9$", 15, xmark)

    def incoming_hold(self, c):
        """The exchange's forward tone does not cease after the board's A1:
        the board's stop time-out ends the register before the category."""
        self.mp_cmd("r2set timeout 1 2", c)  # r2_stop_timeout 1.2 s
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.ex.cmd(f"mfccall {c} {self.variant} 1234 fault=hold")
        self.mp.expect(evt("R2_DGT_EVT", c, " signal=1$"), 10, mark)
        self.mp.expect(evt("R2_FINISH_EVT", c, r" result=00\(\S+\) signal=0$"), 10, mark)
        assert self.mp.count(evt("R2_DGT_EVT", c), start=mark) == 1
        self.mp_cmd("r2set timeout 14 2", c)
        self.ex.cmd(f"mfcclear {c}")
        self.ex.expect(rf"board cas c={c:02d} abcd=9$", 15, xmark)

    # ------------------------------------------------------------ the board calls

    def outgoing(self, c, result, b, answered, clid_at=None, final="12"):
        take = f"mfctake {c} {self.variant} expect=4 result={result} answer=0.2 clear=0.5"
        if clid_at is not None:
            take += f" clid={clid_at}"
        xmark = self.ex.mark()
        self.ex.cmd(take)
        self.ex.cmd("mfcshow")
        self.ex.expect(rf"call c={c:02d} {self.variant} incoming ", 5, xmark)
        self.mp_cmd(f"mfc {c} calling=567", c)
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.mp.cmd(f"mfccall {c} 1234")
        self.mp.expect(evt("CMD_ACK_EVT", c), 10, mark)
        for i in range(1, 4):
            self.mp.expect(evt("DGT_REQ_EVT", c, f" digit=0 index={i}$"), 10, mark)
        if clid_at is not None:
            self.mp.expect(evt("CLID_REQ_EVT", c), 10, mark)
        self.mp.expect(evt("R2_FINISH_EVT", c, rf" result={final}\(\S+\) signal={b}$"), 15, mark)
        self.ex.expect(rf"mfc c={c:02d} {self.variant} incoming .* outcome=", 10, xmark)
        if answered:
            self.mp.expect(evt("PX_ANSWER_EVT", c), 10, mark)
            self.mp.expect(evt("PX_DISC_EVT", c), 10, mark)
            self.mp.expect(evt("RELEASE_COMP_EVT", c), 15, mark)
        else:
            mark = self.mp.mark()
            self.mp.cmd(f"ccrelease {c}")
            self.ex.expect(rf"board cas c={c:02d} abcd=9$", 15, xmark)
            # The circuit is free again only once the board says so.
            self.mp.expect(evt("RELEASE_COMP_EVT", c), 15, mark)

    def outgoing_resend(self, c):
        """The exchange asks for a digit again; the number it ends with is whole."""
        xmark = self.ex.mark()
        self.ex.cmd(f"mfctake {c} {self.variant} expect=4 resend=4:{RESEND[self.variant]}")
        self.ex.cmd("mfcshow")
        self.ex.expect(rf"call c={c:02d} ", 5, xmark)
        self.mp_cmd(f"mfc {c} calling=-", c)
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.mp.cmd(f"mfccall {c} 1234")
        self.mp.expect(evt("DGT_RESEND_EVT", c), 10, mark)
        self.mp.expect(evt("R2_FINISH_EVT", c, rf" result=12\(\S+\) signal={FREE_B[self.variant]}$"), 15, mark)
        self.ex.expect(rf"mfc c={c:02d} {self.variant} incoming .* number=1234 outcome=B", 10, xmark)
        self.mp.cmd(f"ccrelease {c}")
        self.ex.expect(rf"board cas c={c:02d} abcd=9$", 15, xmark)

    def outgoing_pulsed_a3(self, c):
        """The last digit's A1, then a pulsed A3: the category goes out and
        the group B signal ends the register."""
        xmark = self.ex.mark()
        self.ex.cmd(f"mfctake {c} {self.variant} expect=4 pulsed=A3:150")
        self.ex.cmd("mfcshow")
        self.ex.expect(rf"call c={c:02d} ", 5, xmark)
        self.mp_cmd(f"mfc {c} calling=-", c)
        mark, xmark = self.mp.mark(), self.ex.mark()
        self.mp.cmd(f"mfccall {c} 1234")
        self.mp.expect(evt("R2_FINISH_EVT", c, rf" result=12\(\S+\) signal={FREE_B[self.variant]}$"), 15, mark)
        self.ex.expect(rf"mfc c={c:02d} {self.variant} incoming .* number=1234 outcome=B", 10, xmark)
        self.mp.cmd(f"ccrelease {c}")
        self.ex.expect(rf"board cas c={c:02d} abcd=9$", 15, xmark)

    def outgoing_silent(self, c):
        self.mp_cmd("r2set timeout 1 1", c)  # r2_out_timeout 1.2 s
        xmark = self.ex.mark()
        self.ex.cmd(f"mfctake {c} {self.variant} fault=silent")
        self.ex.cmd("mfcshow")
        self.ex.expect(rf"call c={c:02d} ", 5, xmark)
        mark = self.mp.mark()
        self.mp.cmd(f"mfccall {c} 1234")
        self.mp.expect(evt("R2_FINISH_EVT", c, r" result=10\(timeout\) signal=0$"), 10, mark)
        self.mp_cmd("r2set timeout 14 1", c)
        self.mp.cmd(f"ccrelease {c}")
        self.ex.expect(rf"board cas c={c:02d} abcd=9$", 15, xmark)

    def outgoing_congestion(self, c):
        """A4 ends the register; where the exchange disconnects on congestion
        a B4 brings the board's congestion reaction."""
        self.outgoing(c, "a4", 4, False, final=A4_RESULT.get(self.variant, "11"))
        self.mp_cmd("ccset variety=7", c)  # CONGES_DISCON
        xmark = self.ex.mark()
        self.ex.cmd(f"mfctake {c} {self.variant} expect=4 result=congestion")
        self.ex.cmd("mfcshow")
        self.ex.expect(rf"call c={c:02d} ", 5, xmark)
        mark = self.mp.mark()
        self.mp.cmd(f"mfccall {c} 1234")
        self.mp.expect(evt("R2_FINISH_EVT", c, r" result=12\(line-status\) signal=4$"), 15, mark)
        self.mp.expect(evt("CONGESTION_EVT", c), 5, mark)
        self.ex.expect(rf"board cas c={c:02d} abcd=9$", 5, xmark)
        self.mp_cmd("ccset variety=standard", c)

    def all_calls(self):
        v = self.variant
        try:
            self.set_up(13)
            self.incoming(1, "idle:0", FREE_B[v], "free-charge")
            eod, b, cond = BUSY[v]
            self.incoming(2, eod, b, cond, clid="", answered=False)
            if v in UNALLOCATED:
                eod, b = UNALLOCATED[v]
                self.incoming(3, eod, b, "unallocated", answered=False)
            self.incoming_silent(4)
            self.incoming_hold(11)
            self.outgoing(5, "free-charge", FREE_B[v], True, clid_at=CLID_AT[v])
            self.outgoing(6, "busy", BUSY[v][1], False)
            if v in UNALLOCATED:
                self.outgoing(7, "unallocated", UNALLOCATED[v][1], False)
            self.outgoing_congestion(8)
            self.outgoing_silent(9)
            self.outgoing_resend(10)
            self.outgoing_pulsed_a3(12)
            assert self.b.proc.poll() is None, self.b.output[-3000:]
        except AssertionError as e:
            raise AssertionError(f"{v}: {e}\n{self.text()}") from None
        finally:
            self.close()


def test_registers_of_every_variant_both_ways():
    variants = os.environ.get("R2_VARIANTS", " ".join(NATIONS)).split()
    run_parallel(*[lambda v=v: Run(v).all_calls() for v in variants])


if __name__ == "__main__":
    run([test_registers_of_every_variant_both_ways])
