"""Whole calls on the Brazilian, Chilean and Argentine line signals, with the
peers as processes of their own: the board on the simulated board, the MP
simulator's call control on loopback and the exchange simulator's far end of
the variant on the line port. One board per variant, the three side by side:
incoming calls with decadic and DTMF digits, answered and cleared from each
side; outgoing calls acknowledged, answered, metered and cleared from each
side; a late acknowledge; dual seizure; blocking; on Brazil the double
answer of a collect call, seen at the exchange, and a release during it."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import Board, run  # noqa: E402
from mplink_sys import MpProc, run_parallel  # noqa: E402
from r2_sys import ExProc  # noqa: E402

# ctest-timeout: 300

VARIANTS = {
    # nation code, exchange variety as the board keeps it, metering pulses (scans) counted and not:
    # the board counts in scans that a loaded machine stretches, so the ones counted sit high
    "brazil": (0x55FF, 3, 8, 3),
    "chile": (0x56FF, 5, 8, None),      # forced release of incoming calls, CONGES_DISCON
    "argentina": (0x54FF, 3, 8, None),
}


def evt(name, code, port, n=None):
    return rf"board -> {name}\(0x{code:02X}\) id=1000{port:04X} link=5 len={'' if n is None else n}"


class Call:
    """The three processes of one variant."""

    def __init__(self, b, variant):
        self.nation, self.variety, self.meter_in, self.meter_out = VARIANTS[variant]
        self.variant = variant
        self.ex = ExProc(b.settings["sim.line_socket"])
        self.mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config, keepalive=5,
                         extra=["--nation", hex(self.nation)])

    def mp_expect(self, pattern, mark, timeout=10):
        return self.mp.expect(pattern, timeout=timeout, start=mark)[0]

    def ex_check(self, c, name, mark, timeout=10):
        _, m = self.ex.expect(rf"fb c={c:02d} CHECK {name} (.*) (ok|FAIL)$", timeout=timeout, start=mark)
        assert m.group(2) == "ok", f"{self.variant}: {m.group(0)}"
        # Every code that has ended was measured from the board's scan stamps
        # ("~" marks a length by arrival).
        runs = m.group(1).split(" want")[0].split()
        assert not any("~" in r for r in runs[:-1]), f"{self.variant}: {m.group(0)}"

    def close(self):
        self.mp.close()
        self.ex.close()


def scenario(variant):
    with Board(settings={"sim.board_id": 0}) as b:
        k = Call(b, variant)
        mp, ex = k.mp, k.ex
        try:
            mp.expect(r"board -> STATUS_EVT\(0x00\)", timeout=20)
            # The settings: framer, exchange variety (no ready-signal time: the
            # MP gives the ready signal); the trunks; the exchange's far ends.
            mp.cmd("r2set crc4 off side te")
            b.expect(r" PEB2256 init completed!!")
            mp.cmd(f"ccset variety={k.variety}")
            mp.cmd("cctrunk 0,2-7 type=2 signal=pulse")
            mp.cmd("cctrunk 1 type=2 signal=dtmf")
            mp.cmd("cc all ready=mp answer=2")
            mp.cmd("cc 5,7 answer=0")
            ex.cmd(f"fb {variant} 0,1,2,3,6 variety={k.variety}")
            ex.cmd(f"fb {variant} 4 ack=late variety={k.variety}")
            ex.cmd(f"fb {variant} 5 ack=dual variety={k.variety}")
            ex.cmd(f"fb {variant} 7 collect=1 answer=24 break=52 variety={k.variety}")

            # Incoming, decadic digits, answered, cleared by the exchange. The
            # seize is taken up once the circuits are idle.
            mark = mp.mark()
            ex.cmd("fbcall 0 23 decadic")
            i = k.mp_expect(evt("INC_SEIZE_EVT", 0xA0, 0, 1) + r" trunk=R2\(2\)$", mark, timeout=20)
            i = k.mp_expect(evt("DGT_EVT", 0xAA, 0, 1) + " digit=2$", i)
            i = k.mp_expect(evt("DGT_EVT", 0xAA, 0, 1) + " digit=3$", i)
            i = k.mp_expect(evt("CMD_ACK_EVT", 0xA5, 0, 0), i)
            ex.cmd("fbclear 0")
            i = k.mp_expect(evt("PX_DISC_EVT", 0xA3, 0), i)
            k.mp_expect(evt("RELEASE_COMP_EVT", 0xA7, 0, 0), i)

            # Incoming, DTMF digits, answered, cleared by the MP.
            mark, xmark = mp.mark(), ex.mark()
            ex.cmd("fbcall 1 45 dtmf")
            i = k.mp_expect(evt("INC_SEIZE_EVT", 0xA0, 1, 1), mark)
            i = k.mp_expect(evt("DGT_EVT", 0xAA, 1, 1) + " digit=4$", i)
            i = k.mp_expect(evt("DGT_EVT", 0xAA, 1, 1) + " digit=5$", i)
            i = k.mp_expect(evt("CMD_ACK_EVT", 0xA5, 1, 0), i)
            ex.expect(r"board cas c=01 abcd=5$", timeout=5, start=xmark)  # the answer on the line
            mp.cmd("ccrelease 1")
            k.mp_expect(evt("RELEASE_COMP_EVT", 0xA7, 1, 0), i)
            k.ex_check(1, "release-incoming", xmark)

            # Outgoing, acknowledged, answered, metered, cleared by the MP.
            mark, xmark = mp.mark(), ex.mark()
            mp.cmd("ccseize 2")
            i = k.mp_expect(evt("CMD_ACK_EVT", 0xA5, 2, 0), mark)
            ex.cmd("fbanswer 2")
            i = k.mp_expect(evt("PX_ANSWER_EVT", 0xAB, 2, 0), i)
            for _ in range(2):
                ex.cmd(f"fbmeter 2 {k.meter_in}")
                i = k.mp_expect(evt("METER_EVT", 0xA2, 2, 0), i + 1)
            if k.meter_out:
                ex.cmd(f"fbmeter 2 {k.meter_out}")
                time.sleep(0.5)
            mp.cmd("ccrelease 2")
            i = k.mp_expect(evt("RELEASE_COMP_EVT", 0xA7, 2, 0), i)
            assert mp.count(evt("METER_EVT", 0xA2, 2), start=mark) == 2, mp.text()
            k.ex_check(2, "release-outgoing", xmark)

            # Outgoing, cleared back by the exchange.
            mark = mp.mark()
            mp.cmd("ccseize 3")
            i = k.mp_expect(evt("CMD_ACK_EVT", 0xA5, 3, 0), mark)
            ex.cmd("fbanswer 3")
            i = k.mp_expect(evt("PX_ANSWER_EVT", 0xAB, 3, 0), i)
            ex.cmd("fbclearback 3")
            i = k.mp_expect(evt("PX_DISC_EVT", 0xA3, 3, 0), i)
            k.mp_expect(evt("RELEASE_COMP_EVT", 0xA7, 3, 0), i)

            # A late acknowledge: refused after the seize timer, then cleared.
            mark = mp.mark()
            mp.cmd("ccseize 4")
            i = k.mp_expect(evt("SEIZE_NAK_EVT", 0xA6, 4, 0) + "$", mark)
            late = r"2 late-ack mark=2,1$" if variant == "brazil" else r"1"
            i = k.mp_expect(evt("SEIZE_NAK_EVT", 0xA6, 4) + late, i + 1)
            k.mp_expect(evt("RELEASE_COMP_EVT", 0xA7, 4, 0), i)

            # Dual seizure: the board gives way and takes the exchange's call.
            mark = mp.mark()
            mp.cmd("ccseize 5")
            i = k.mp_expect(evt("SEIZE_NAK_EVT", 0xA6, 5, 0) + "$", mark)
            i = k.mp_expect(evt("INC_SEIZE_EVT", 0xA0, 5, 1), i)
            i = k.mp_expect(evt("CMD_ACK_EVT", 0xA5, 5, 0), i)
            ex.cmd("fbclear 5")
            k.mp_expect(evt("RELEASE_COMP_EVT", 0xA7, 5, 0), i)

            # Blocking by the exchange and its end.
            mark = mp.mark()
            ex.cmd("fbblock 6")
            i = k.mp_expect(evt("PX_BLOCK_EVT", 0xB3, 6, 1) + " blocked=1$", mark)
            ex.cmd("fbunblock 6")
            k.mp_expect(evt("PX_BLOCK_EVT", 0xB3, 6, 1) + " blocked=0$", i)

            # A collect call on Brazil's collect-call trunk: the double answer.
            if variant == "brazil":
                mark, xmark = mp.mark(), ex.mark()
                mp.cmd("cctrunk 7 collect=1 answer=24 break=52")
                ex.cmd("fbcall 7")
                i = k.mp_expect(evt("CMD_ACK_EVT", 0xA5, 7, 0), mark)
                k.ex_check(7, "double-answer", xmark)
                mp.cmd("ccrelease 7")
                k.mp_expect(evt("RELEASE_COMP_EVT", 0xA7, 7, 0), i)
                # Released during the double answer: the release completes.
                mark, xmark = mp.mark(), ex.mark()
                ex.cmd("fbcall 7")
                i = k.mp_expect(evt("CMD_ACK_EVT", 0xA5, 7, 0), mark)
                ex.expect(r"board cas c=07 abcd=5$", timeout=5, start=xmark)
                mp.cmd("ccrelease 7")
                k.mp_expect(evt("RELEASE_COMP_EVT", 0xA7, 7, 0), i)
                k.ex_check(7, "release-incoming", xmark)

            assert b.proc.poll() is None, b.output[-3000:]
            assert ex.count(r"CHECK .* FAIL$") == 0, ex.text()
        except AssertionError as e:
            raise AssertionError(f"{variant}: {e}\nexchange:\n{ex.text()[-6000:]}") from None
        finally:
            k.close()


def test_brazil_chile_argentina_calls():
    run_parallel(*(lambda v=v: scenario(v) for v in VARIANTS))


if __name__ == "__main__":
    run([test_brazil_chile_argentina_calls])
