"""The R2 trunk core with its peers as processes of their own: the board on
the simulated board, the MP simulator on loopback and the exchange simulator
on the line port. The board idles every circuit; the MP's settings and trunk
configuration switch the alarm supervision and its reports on; the line's
alarms reach the MP and the board answers them toward the exchange; blocking,
making idle and the AB query act on the line."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import Board, run  # noqa: E402
from mplink_sys import MpProc  # noqa: E402
from r2_sys import ExProc  # noqa: E402

# ctest-timeout: 180

EVT = r"board -> {}\(0x{:02X}\) id=1000{:04X} link=5 len={}"


def evt(name, code, port, n):
    return EVT.format(name, code, port, n)


def test_trunk_core_with_mp_and_exchange():
    with Board(settings={"sim.board_id": 0}) as b:
        ex = ExProc(b.settings["sim.line_socket"])
        mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config, keepalive=5)
        try:
            # Idle on every circuit.
            deadline = time.monotonic() + 10
            while ex.board_codes() != [9] * 30:
                assert time.monotonic() < deadline, ex.text()
                time.sleep(0.2)
            mp.expect(r"board -> STATUS_EVT\(0x00\)", timeout=20)

            # Settings (the line side sets the framer up), then the trunk configuration.
            mp.cmd("r2set ready 255 guard 20 crc4 off side te")
            b.expect(r" PEB2256 init completed!!")
            time.sleep(1.5)  # the debouncers find the line clean: 32 scans
            mark = mp.mark()
            for c in range(30):
                mp.cmd(f"trunk {c} type 2 signal dtmf")
            i, _ = mp.expect(evt("LINE_ALARM_CLR_EVT", 0x21, 0, 0) + "$", timeout=10, start=mark)
            assert mp.count(r"board -> LINE_ALARM_EVT", start=mark) == 0, mp.text()

            # Loss of signal: the alarm with its bit, the line report, and the
            # board's remote multiframe alarm at the exchange.
            mark, xmark = mp.mark(), ex.mark()
            ex.cmd("los")
            i, _ = mp.expect(evt("LINE_ALARM_EVT", 0x20, 0, 1) + r" alarm=LOS\(40\)$", timeout=10, start=mark)
            mp.expect(evt("LINE_ALARM_EVT", 0x20, 0, 0) + "$", timeout=5, start=i + 1)
            ex.expect(r"board line alarms=02\(RMFA\) l1=1$", timeout=5, start=xmark)
            mark, xmark = mp.mark(), ex.mark()
            ex.cmd("clean")
            mp.expect(evt("LINE_ALARM_CLR_EVT", 0x21, 0, 0) + "$", timeout=10, start=mark)
            ex.expect(r"board line alarms=00\(clean\) l1=1$", timeout=5, start=xmark)

            # Blocking and making idle on the line.
            xmark = ex.mark()
            mp.cmd("block 5")
            ex.expect(r"board cas c=05 abcd=13$", timeout=5, start=xmark)
            mp.cmd("makeidle 5")
            ex.expect(r"board cas c=05 abcd=9$", timeout=5, start=xmark)

            # The AB bits the exchange sends.
            # A timed code reaches the board's scans a few scans on, later
            # when they run slow: asked again until it shows.
            for code, bits in ((13, "A=1 B=1"), (9, "A=1 B=0"), (5, "A=0 B=1")):
                ex.cmd(f"abcd 6 {code}")
                want = evt("AB_SIG_EVT", 0xB7, 6, 1) + " " + bits + "$"
                deadline = time.monotonic() + 5
                while True:
                    time.sleep(0.2)
                    mark = mp.mark()
                    mp.cmd("abreq 6")
                    i, _ = mp.expect(evt("AB_SIG_EVT", 0xB7, 6, 1) + " A=", timeout=5, start=mark)
                    if mp.count(want, start=i) or time.monotonic() > deadline:
                        break
                mp.expect(want, timeout=1, start=mark)
            assert b.proc.poll() is None, b.output[-3000:]
        finally:
            mp.close()
            ex.close()


if __name__ == "__main__":
    run([test_trunk_core_with_mp_and_exchange])
