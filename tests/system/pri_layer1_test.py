"""PRI layer 1 end to end: the board on the PRI identity, the MP simulator and
a line-port peer as separate processes. The MP registers the board and sends
its PRI settings (line side, CRC4, time of day, clock, trace switches with
layers 1 and 2 on); the framer is set up once; line-state changes from the
peer reach LAPD as the debounce timer T1 says: a short drop gives nothing, a
long one PH-DI, the line's return PH-AI (and layer 3, configured by the MP,
asks for the data link), and the peer going away counts as loss of signal."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e1sys import LINE_STATE, Board, LinePeer, run  # noqa: E402
from mplink_sys import STATUS, MpProc  # noqa: E402

LOS, CLEAN = bytes([0x40, 0]), bytes([0, 1])
STAMP = r"\[(-?\d{8,})\]"
T1_PASSES, PASS_MS = 23, 7


def line_frame(payload):
    return bytes([0, 3, LINE_STATE]) + payload


def expect_after(board, pattern, start, timeout=10.0):
    return board.expect(pattern, timeout=timeout, start=start)


def test_settings_start_the_framer_and_line_changes_reach_lapd_debounced():
    with Board(settings={"sim.board_id": 1}) as b:
        peer = LinePeer(b.settings["sim.line_socket"])
        peer.send(LINE_STATE, CLEAN)
        mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config,
                    extra=["--pri-trace", "l1,l2"])
        try:
            i, _ = mp.expect(r"MP -> REGISTER_CMD\(0x1F\)", timeout=20)
            mp.expect(STATUS, start=i)
            mp.expect(r"MP -> BOARD_SETTINGS_CMD\(0x07\) id=10000000 link=0 len=24 LINE_SIDE=user\(TE\) CRC4=on "
                      r"TIME=\d\d\.\d\d\.\d\d/w\d/\d\d:\d\d:\d\d SUB_IE\[CLOCK=slave;TRACE=Brd:OFF,All:OFF,L1:ON,"
                      r"L2:ON,L3:OFF\]", start=i)
            mp.expect(r"board -> LINE_ALARM_EVT\(0x20\) id=10000000 link=5 len=0", start=i)
            # The threads, then the framer set-up once, with the settings' traces.
            for line in (r"start layer2\n", r"start layer3\n", r"start dtmf detect\r\n", r"start timer\r\n"):
                b.expect(line)
            m = b.expect(r"============================\r\n Init PEB2256 completed !!! \r\n"
                         r"============================\r\n", timeout=10)
            b.expect(r"MP cmd TE_MODE \r\n")
            b.expect(STAMP + r"L1\]Set CRC4 CHECK\(ON\)\r\n")
            b.expect(r"KARN print setting info\r\nBrd:OFF, All: OFF, L1:ON, L2:ON, L3:OFF\r\n")
            # The line is clean: the monitor switches the alarm indicators off.
            b.expect(r"sim: indicator 2 \(loss of signal\) off\n", start=m.end())
            b.expect(r"sim: indicator 128 \(B-channel busy\) off\n", start=m.end(), timeout=10)
            assert b.output.count("Init PEB2256 completed") == 1

            # A short drop (loss of signal and back at once): nothing reaches LAPD.
            mark = len(b.output)
            peer.send_raw(line_frame(LOS) + line_frame(CLEAN))
            expect_after(b, STAMP + r"L1\] start timer 1\r\n", mark)
            expect_after(b, STAMP + r"L1\] PH-DI\r\n", mark)
            stop = expect_after(b, STAMP + r"L1\] stop timer 1\r\n", mark)
            time.sleep(1.0)
            b._read(0.2)
            after = b.output[mark:]
            assert "T1 Expired" not in after and "L1prim" not in after, after

            # A long one: T1 runs out, PH-DI reaches LAPD once.
            mark = len(b.output)
            peer.send(LINE_STATE, LOS)
            start = expect_after(b, STAMP + r"L1\] start timer 1\r\n", mark)
            exp = expect_after(b, STAMP + r"L1\] T1 Expired\r\n", mark)
            expect_after(b, STAMP + r"L1\] Physical Layer De-activated\r\n" + STAMP +
                         r"L1\] check valid signal PH-DI\r\n", mark)
            expect_after(b, STAMP + r"L2\] chn:0 L1prim:2 state:LAPD_TEI_ASS\r\n", mark)
            waited_cs = int(exp.group(1)) - int(start.group(1))
            assert waited_cs >= T1_PASSES * PASS_MS // 10 - 1, waited_cs

            # The line comes back: PH-AI at once.
            mark = len(b.output)
            peer.send(LINE_STATE, CLEAN)
            expect_after(b, STAMP + r"L1\] Physical Layer Activate\r\n" + STAMP + r"L1\] stop timer 1\r\n" +
                         STAMP + r"L1\] PH-AI in \[F1\]\r\n", mark)
            expect_after(b, STAMP + r"L2\] chn:0 L1prim:1 state:LAPD_TEI_ASS\r\n", mark)
            # Layer 3 has the MP's settings: it asks for the data link.
            expect_after(b, STAMP + r"L2\] primitive dl-est-req\r\n", mark)
            expect_after(b, STAMP + r"L2\] \[TEI_ASS\] -> \[WAIT-EST\]\r\n", mark)

            # The peer goes away (nobody answered the SABME): loss of signal, PH-DI after T1.
            mark = len(b.output)
            peer.close()
            expect_after(b, STAMP + r"L1\] T1 Expired\r\n", mark)
            expect_after(b, STAMP + r"L2\] chn:0 L1prim:2 state:LAPD_WAIT_EST\r\n", mark)
            assert len(re.findall(r"L1prim:2", b.output)) == 2, b.output
            assert b.proc.poll() is None
        finally:
            mp.close()


def test_network_side_settings_from_the_command_line():
    with Board(settings={"sim.board_id": 1}) as b:
        mp = MpProc(b.settings["net.mp_addr"], b.settings["net.board_addr"], config=b.config,
                    extra=["--line-side", "network", "--crc4", "off"])
        try:
            i, _ = mp.expect(r"MP -> REGISTER_CMD\(0x1F\)", timeout=20)
            mp.expect(STATUS, start=i)
            mp.expect(r"MP -> BOARD_SETTINGS_CMD\(0x07\) .* LINE_SIDE=network\(NT\) CRC4=off ", start=i)
            b.expect(r"Init PEB2256 completed !!! ", timeout=10)
            b.expect(r"MP cmd NT_MODE \r\n")
            b.expect(r"L1\]Set CRC4 CHECK\(OFF\)\r\n")
            # Any element by command: the clock role, now that the board is set up.
            mark = len(b.output)
            mp.cmd("pri crc4=on trace=brd,l1")
            mp.expect(r"MP -> BOARD_SETTINGS_CMD\(0x07\) .* CRC4=on SUB_IE\[TRACE=Brd:ON,All:OFF,L1:ON,L2:OFF,"
                      r"L3:OFF\]", start=i)
            b.expect(r"L1\]Set CRC4 CHECK\(ON\)\r\n", start=mark)
            b.expect(r"Brd:ON, All: OFF, L1:ON, L2:OFF, L3:OFF\r\n", start=mark)
            mp.cmd("pri clock=master")
            b.expect(r"KARN provides clock to MP, MP_CLOCK_MASTER\r\n", start=mark)
            assert b.output.count("Init PEB2256 completed") == 1
        finally:
            mp.close()


if __name__ == "__main__":
    run([test_settings_start_the_framer_and_line_changes_reach_lapd_debounced,
         test_network_side_settings_from_the_command_line])
