"""Relay mode with its peers as processes of their own: the board on the
simulated board, the MP simulator as the smaller host (system id 7) relaying
every MFC-R2 signal, the exchange simulator playing a compelled register. An
incoming and an outgoing relay call on a Korean and on a Brazilian trunk:
each forward signal of the exchange reaches the MP as R2_DGT_EVT and each
backward signal the MP commands reaches the exchange as a compelled tone (the
incoming call); each backward signal of the exchange reaches the MP as
DGT_REQ_EVT (the outgoing call); each relay ends with one R2_FINISH_EVT."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import Board, run  # noqa: E402
from mplink_sys import MpProc  # noqa: E402
from r2_sys import ExProc  # noqa: E402

# ctest-timeout: 240

EVT = r"board -> {}\(0x{:02X}\) id=1000{:04X} link=5 len={}"


def evt(name, code, port, n):
    return EVT.format(name, code, port, n)


def expect_in_order(proc, patterns, start, timeout=10):
    """Each pattern in turn, each after the one before: the index of the last."""
    i = start
    for p in patterns:
        i, _ = proc.expect(p, timeout=timeout, start=i)
        i += 1
    return i


def relay_calls(nation, incoming, outgoing):
    with Board(settings={"sim.board_id": 0}) as b:
        ex = ExProc(b.settings["sim.line_socket"])
        mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config, keepalive=5,
                    extra=["--system", "7", "--nation", hex(nation)])
        try:
            mp.expect(r"board -> STATUS_EVT\(0x00\)", timeout=20)
            mp.cmd("r2set ready 255 crc4 off side te")
            b.expect(r" PEB2256 init completed!!")
            mark = mp.mark()
            for c in (incoming, outgoing):
                mp.cmd(f"trunk {c} type 1 signal r2")  # an R2 trunk of the smaller host, MFC-R2 both ways
            mp.expect(evt("LINE_ALARM_CLR_EVT", 0x21, 0, 0) + "$", timeout=15, start=mark)
            time.sleep(3)  # every circuit back from INIT (100 scans)

            # Incoming: digits 5, 3, 7 and the category II-1 from the exchange,
            # answered and B-6 by the MP.
            mark = in_mark = mp.mark()
            xmark = ex.mark()
            mp.cmd(f"relayin {incoming} 1,1,3,6")
            ex.cmd(f"register {incoming} out 5,3,7,1 start=13")
            ex.cmd(f"abcd {incoming} 1")
            expect_in_order(mp, [evt("INC_SEIZE_EVT", 0xA0, incoming, 1)] +
                                [evt("R2_DGT_EVT", 0xB8, incoming, 1) + f" signal={s}$" for s in (5, 3, 7, 1)] +
                                [evt("R2_FINISH_EVT", 0xB0, incoming, 0) + "$"], mark)
            expect_in_order(ex, [rf"board tone c={incoming:02d} tone={t}$" for t in ("10", "10", "30", "60")] +
                            [rf"register c={incoming:02d} register over$"], xmark)
            assert mp.count(r"MP -> DGT_MSG2_CMD\(0x4F\) id=1000{:04X} ".format(incoming), start=mark) == 4

            # Outgoing: digits 4, 2 and the category II-1 from the MP, answered
            # and B-6 by the exchange's incoming register.
            mark, xmark = mp.mark(), ex.mark()
            ex.cmd(f"register {outgoing} in 1,3,6")
            mp.cmd(f"relayout {outgoing} 4,2,1")
            ex.expect(rf"board cas c={outgoing:02d} abcd=1$", timeout=5, start=xmark)
            ex.cmd(f"abcd {outgoing} 13")  # the exchange acknowledges the seizure
            expect_in_order(mp, [evt("CMD_ACK_EVT", 0xA5, outgoing, 0)] +
                            [evt("DGT_REQ_EVT", 0xA4, outgoing, 1) + f" digit={s}$" for s in (1, 3, 6)] +
                            [evt("R2_FINISH_EVT", 0xB0, outgoing, 0) + "$"], mark)
            expect_in_order(ex, [rf"board tone c={outgoing:02d} tone={t}$" for t in ("48", "00", "28", "00", "18")] +
                            [rf"register c={outgoing:02d} register over$"], xmark)

            # Back to idle: the relays have ended, nothing ends twice.
            mp.cmd(f"makeidle {incoming}")
            mp.cmd(f"makeidle {outgoing}")
            ex.cmd(f"abcd {incoming} 9")
            ex.cmd(f"abcd {outgoing} 9")
            ex.expect(rf"board cas c={incoming:02d} abcd=9$", timeout=5, start=xmark)
            time.sleep(0.5)
            for c in (incoming, outgoing):
                n = mp.count(evt("R2_FINISH_EVT", 0xB0, c, 0), start=in_mark)
                assert n == 1, (c, n, mp.text()[-4000:])
            assert b.proc.poll() is None, b.output[-3000:]
        finally:
            mp.close()
            ex.close()


def test_korean_relay_calls():
    relay_calls(0x82FF, 3, 7)


def test_brazilian_relay_calls():
    relay_calls(0x55FF, 16, 29)


if __name__ == "__main__":
    run([test_korean_relay_calls, test_brazilian_relay_calls])
